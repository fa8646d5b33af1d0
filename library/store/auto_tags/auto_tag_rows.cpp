// Row readers of the auto-tag statements.
#include "library/store/auto_tags/auto_tag_rows.h"

#include "library/column_read.h"

namespace kestil::store::auto_tags {

// Folds the step result into a bool so that loops can treat the end of the rows as a normal
// outcome, separate from an error.
db::SqlResult<bool> step_row(db::Statement& st) {
    auto step = st.step();
    if (!step) return err(step.error());
    return *step == db::Step::Row;
}

// Scores are widened to double when bound, and every float fits a double exactly, so narrowing
// here gives back the value that was saved.
db::SqlResult<float> f32_column(const db::Statement& st, int col) {
    auto v = db::read_number(st, col);
    if (!v) return err(std::move(v).error());
    return static_cast<float>(*v);
}

// Column order is the contract with the SQL: size, time, model key, revision.
db::SqlResult<ScanKey> read_scan_key(const db::Statement& st) {
    auto size = db::read_integer(st, 0, db::not_expected_words);
    if (!size) return err(size.error());
    auto mtime = db::read_integer(st, 1, db::not_expected_words);
    if (!mtime) return err(mtime.error());
    auto key = db::read_text(st, 2);
    if (!key) return err(key.error());
    auto rev = db::read_integer(st, 3, db::not_expected_words);
    if (!rev) return err(rev.error());
    return ScanKey{*size, *mtime, std::move(key).value(), *rev};
}

// Reads columns 0 and 1 only, the same positions as in read_scan_key.
db::SqlResult<FileState> read_file_state(const db::Statement& st) {
    auto size = db::read_integer(st, 0, db::not_expected_words);
    if (!size) return err(size.error());
    auto mtime = db::read_integer(st, 1, db::not_expected_words);
    if (!mtime) return err(mtime.error());
    return FileState{*size, *mtime};
}

}  // namespace kestil::store::auto_tags
