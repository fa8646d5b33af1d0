// Process entry of the kestil executable.
#include "app/start/run_app.h"

int main(int argc, char** argv) { return kestil::app::app_main(argc, argv); }
