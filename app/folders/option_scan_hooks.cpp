// Adapting the root store and scan requests to the option commands' hooks.
#include "app/folders/option_scan_hooks.h"

#include "indexer/roots/roots_entry.h"
#include "library/db.h"

namespace kestil::app {

Result<std::vector<RescanRoot>> load_rescan_roots(const std::string& data_dir) {
    auto list = roots::load_roots(data_paths(data_dir));
    if (!list) return err(std::move(list).error());
    std::vector<RescanRoot> out;
    // The list is a local copy, so its paths can be moved out. Order and policies are kept, and
    // excluded roots are passed on too.
    for (auto& root : *list) out.push_back(RescanRoot{std::move(root.path), root.policy});
    return out;
}

void request_rescans(const FolderServices& services, const std::vector<RescanRoot>& roots) {
    // Taken once for the whole list, so other holders of this lock cannot slip their own requests
    // in between.
    auto sender = services.scanner_sender.lock();
    if (sender.poisoned()) return;
    for (const auto& root : roots)
        (void)scan::enqueue_scan_request(services.accepting_work, services.scan_requests, *sender, root.path,
                                         root.policy);
}

}  // namespace kestil::app
