// The statements of cache clearing.
#include "library/store/thumbs/cache_clear_rows.h"

#include "library/store/folders/folder_sql.h"
#include "library/store/media/media_sql.h"
#include "library/store/thumbs/thumb_columns.h"
#include "library/store/thumbs/thumb_sql.h"

namespace kestil::store::thumbs {

namespace {

// Lists the files of managed media and deletes the cached rows of chosen ids. Both listings pass
// their rows to the caller's callback one by one through this loop, so the callback may already
// have seen some files when an error comes back. Deletion first fills a list table on the thumbs
// connection, which the delete statements then work from.
db::SqlStatus read_media_files(db::Statement& st, const MediaFileRow& row) {
    for (;;) {
        auto step = st.step();
        if (!step) return err(step.error());
        if (*step == db::Step::Done) return {};
        auto file = read_media_file_columns(st);
        if (!file) return err(file.error());
        row(file->id, file->path, file->filename);
    }
}

}  // namespace

db::SqlStatus for_each_managed_media_file(db::Connection& library, const MediaFileRow& row) {
    auto st = library.prepare(media::sql::kManagedMediaFiles);
    if (!st) return err(st.error());
    return read_media_files(*st, row);
}

// Three outcomes besides an error: nothing when the folder has no row, 0 when it is not managed
// (the callback is not called), else the stored managed value after its files were passed on.
db::SqlResult<std::optional<std::int64_t>> managed_folder_files(db::Connection& library, std::int64_t folder_id,
                                                                const MediaFileRow& row) {
    auto st = library.prepare(folders::sql::kFolderManagedById);
    if (!st) return err(st.error());
    st->bind(1, folder_id);
    auto step = st->step();
    if (!step) return err(step.error());
    if (*step == db::Step::Done) return std::optional<std::int64_t>();
    auto managed = db::read_integer(*st, 0, ColumnWords{"managed"});
    if (!managed) return err(managed.error());
    if (*managed == 0) return std::optional<std::int64_t>(0);

    auto rows = library.prepare(media::sql::kManagedMediaFilesOfFolder);
    if (!rows) return err(rows.error());
    rows->bind(1, folder_id);
    if (auto read = read_media_files(*rows, row); !read) return err(read.error());
    return std::optional<std::int64_t>(*managed);
}

db::SqlStatus delete_cache_rows(db::Connection& thumbs, std::span<const std::int64_t> ids) {
    if (auto r = thumbs.exec(sql::kCreateClearList); !r) return r;
    {
        // The inner block destroys the insert statement before the deletes below run.
        auto ins = thumbs.prepare(sql::kAddToClearList);
        if (!ins) return err(ins.error());
        for (auto id : ids) {
            ins->reset();
            ins->bind(1, id);
            if (auto r = ins->run(); !r) {
                ins->reset();
                return r;
            }
        }
    }
    // The deletes are separate statements and stop at the first failure; without a transaction of
    // the caller's, the earlier ones stay in effect.
    for (const char* text : {sql::kDeleteThumbsOfClearList, sql::kDeleteSpritesOfClearList,
                             sql::kDeleteFailuresOfClearList})
        if (auto r = thumbs.exec(text); !r) return r;
    return {};
}

}  // namespace kestil::store::thumbs
