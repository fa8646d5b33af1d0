// The helper-mode switch of the executable: the fast index's helper process runs here and its
// exit code ends the process before anything of the application is set up.
#include "app/start/run_app.h"
#include "indexer/fast_index/fast_index.h"

namespace kestil::app {

std::optional<int> run_fast_index_helper(const std::vector<std::string>& args) {
    return fast_index::run_helper_mode(args);
}

}  // namespace kestil::app
