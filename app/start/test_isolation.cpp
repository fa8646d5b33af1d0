// The test isolation check.
#include "app/start/test_isolation.h"

#include <vector>

#include "common/path_key.h"
#include "library/column_read.h"

namespace kestil::app {

namespace {

Result<std::vector<std::string>> folder_rows(db::Connection& library) {
    auto st = library.prepare("SELECT path FROM folder");
    if (!st) return err(st.error().text());
    std::vector<std::string> out;
    while (true) {
        auto step = st->step();
        if (!step) return err(step.error().text());
        if (*step == db::Step::Done) break;
        if (db::column_type(*st, 0) != db::ColumnType::Text) return err("folder path is not text");
        out.push_back(st->column_text(0));
    }
    return out;
}

}  // namespace

Status check_test_isolation(const TestPaths& test_paths, db::Connection& library, const db::DataPaths& paths,
                            const RootsLoader& load_roots) {
    std::vector<std::string> registered;
    if (!load_roots) return err(std::string("test roots read failed: the roots cannot be read in this build"));
    auto roots = load_roots(paths);
    if (!roots) return err("test roots read failed: " + roots.error());
    for (const auto& r : *roots) registered.push_back(r.path);
    auto folders = folder_rows(library);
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
