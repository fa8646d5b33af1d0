// The two services that set_app_options needs from roots and scanning (its rescan after a change
// of file formats), for the set-up code that fills OptionCommandHooks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/folders/folder_commands.h"
#include "app/options/option_commands.h"

namespace kestil::app {

// OptionCommandHooks::load_roots: the stored root list of `data_dir`.
Result<std::vector<RescanRoot>> load_rescan_roots(const std::string& data_dir);

// OptionCommandHooks::request_scans: under the scanner-sender lock, one enqueue_scan_request per
// root with its own policy; a refused request is dropped and the rest go on; a poisoned sender
// lock skips them all.
void request_rescans(const FolderServices& services, const std::vector<RescanRoot>& roots);

}  // namespace kestil::app
