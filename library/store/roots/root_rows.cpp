// Statements on table root.
#include "library/store/roots/root_rows.h"

namespace kestil::store::roots {

db::SqlResult<std::vector<std::string>> scanned_root_paths(db::Connection& conn) {
    auto st = conn.prepare("SELECT path FROM root WHERE policy != 0");
    if (!st) return err(std::move(st).error());
    std::vector<std::string> paths;
    for (;;) {
        auto step = st->step();
        if (!step) return err(std::move(step).error());
        if (*step == db::Step::Done) break;
        paths.push_back(st->column_text(0));
    }
    return paths;
}

}  // namespace kestil::store::roots
