// The helper-mode switch of the executable. The fast-index subsystem replaces the
// body with its helper session.
#include <cstdio>

#include "app/start/run_app.h"
#include "common/diagnostic_line.h"

namespace kestil::app {

std::optional<int> run_fast_index_helper(const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "--ntfs-index-helper") return std::nullopt;
    diagnostic_line("[fast-index] the fast-index helper is not available in this build");
    return 2;
}

}  // namespace kestil::app
