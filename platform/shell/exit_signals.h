// SIGINT and SIGTERM as exit requests: the handler only writes a byte to a pipe; a
// watcher thread turns each byte into a call of `on_signal` (which posts to the loop).
#pragma once

#include <functional>
#include <thread>

#include "common/result.h"

namespace kestil::shell {

class ExitSignals {
public:
    // Installs the handlers; they are restored by the destructor.
    Status start(std::function<void(int signal)> on_signal);
    ~ExitSignals();

private:
    std::thread watcher_;
    int stop_fd_ = -1;
    bool installed_ = false;
};

}  // namespace kestil::shell
