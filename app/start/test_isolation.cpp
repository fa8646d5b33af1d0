// The test isolation check.
#include "app/start/test_isolation.h"

#include <vector>

#include "common/path_key.h"
#include "library/store/folders/folder_rows.h"

namespace kestil::app {

// Gathers the paths of the loaded roots and of the folder rows into one list, then requires of
// each that it is an existing directory within the test media root. The containment test uses the
// canonical path that the directory check returns, not the registered text. The first failure ends
// the check with its own message, and with nothing registered the check passes.
Status check_test_isolation(const TestPaths& test_paths, db::Connection& library, const DataPaths& paths,
                            const RootsLoader& load_roots) {
    std::vector<std::string> registered;
    if (!load_roots) return err(std::string("test roots read failed: the roots cannot be read in this build"));
    auto roots = load_roots(paths);
    if (!roots) return err("test roots read failed: " + roots.error());
    for (const auto& r : *roots) registered.push_back(r.path);
    auto folders = store::folders::folder_paths(library);
    if (!folders) return err("test folder paths read failed: " + folders.error());
    registered.insert(registered.end(), folders->begin(), folders->end());

    for (const auto& path : registered) {
        auto canonical = require_existing_dir("registered test media path", path);
        if (!canonical) return err(canonical.error());
        if (!path_is_within(*canonical, test_paths.media_root))
            return err("registered test media path escapes ORMELA_TEST_MEDIA_ROOT: " + path);
    }
    return {};
}

}  // namespace kestil::app
