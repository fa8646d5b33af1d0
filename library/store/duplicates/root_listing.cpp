// Walks over the folder and file names below a root, stopping at the first the caller accepts.
#include "library/store/duplicates/root_listing.h"

#include "library/store/duplicates/duplicate_sql.h"

namespace kestil::store::duplicates {

namespace {

// Runs a one-parameter statement and hands its first column, row by row, to a callback until the
// callback accepts one. Both public walks pass through here, each with its own member statement,
// so a file walk can run inside the callback of a folder walk. Starting the same kind of walk from
// its own callback would replace the statement being stepped.
db::SqlResult<bool> walk_texts(db::Connection& conn, db::Statement& st, const std::string& text,
                               const std::string& param, const std::function<bool(const std::string&)>& hit) {
    auto prepared = conn.prepare(text);
    if (!prepared) return err(std::move(prepared).error());
    st = std::move(prepared).value();
    st.bind(1, param);
    for (;;) {
        auto step = st.step();
        if (!step) return err(std::move(step).error());
        // Reached when no row was accepted, and also when there were no rows at all.
        if (*step == db::Step::Done) return false;
        // Stopping early leaves the statement on this row until the next walk of the same kind
        // replaces it.
        if (hit(st.column_text(0))) return true;
    }
}

}  // namespace

db::SqlResult<bool> RootListing::any_folder_with_prefix(const std::string& prefix,
                                                        const std::function<bool(const std::string&)>& hit) {
    return walk_texts(*conn_, folders_, sql::folders_with_prefix(), prefix, hit);
}

db::SqlResult<bool> RootListing::any_file_in_folder(const std::string& folder,
                                                    const std::function<bool(const std::string&)>& hit) {
    return walk_texts(*conn_, files_, sql::filenames_in_folder(), folder, hit);
}

}  // namespace kestil::store::duplicates
