// SidecarRows: each statement run once per folder or per file, and reset after it.
#include "library/store/scan/sidecar_rows.h"

#include <limits>

#include "library/column_read.h"
#include "library/store/folders/folder_sql.h"
#include "library/store/media/media_sql.h"

namespace kestil::store::scan {

namespace {

// Carries sidecar contents into the library through one set of statements, prepared together and
// then bound again for each folder or file. For a folder, reset_user_data has to precede the
// setters, because it clears the columns and tags they fill. Files are addressed by folder id and
// name, so their media rows must be stored beforehand. Nothing here opens a transaction; undoing a
// half-written folder is up to the caller's.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The status is kept before the reset, and the reset happens on failure too, so the statement can
// be bound again either way.
db::SqlStatus run(db::Statement& st) {
    auto r = st.run();
    st.reset();
    return r;
}

}  // namespace

// Either all statements are ready or the caller gets the error: a failed prepare returns at once,
// and those already prepared are destroyed with the local object.
db::SqlResult<SidecarRows> SidecarRows::prepare(db::Connection& c) {
    SidecarRows s;
    const std::pair<db::Statement*, const char*> list[] = {
        {&s.stored_time_, store::folders::sql::kSidecarTimeOfFolder},
        {&s.reset_, store::media::sql::kResetUserDataOfFolder},
        {&s.rotate_, store::media::sql::kSetRotationByName},
        {&s.edit_, store::media::sql::kSetEditByName},
        {&s.rating_, store::media::sql::kSetRatingByName},
        {&s.untag_, store::media::sql::kDeleteTagsOfFolder},
        {&s.tag_, store::media::sql::kAddTagByName},
        {&s.set_time_, store::folders::sql::kSetSidecarTime},
        {&s.identity_, store::media::sql::kIdentityByName},
        {&s.media_id_, store::media::sql::kMediaIdByName},
    };
    for (const auto& [target, sql] : list) {
        auto p = c.prepare(sql);
        if (!p) return err(p.error());
        *target = std::move(p).value();
    }
    return s;
}

db::SqlResult<bool> SidecarRows::has_sidecar_time(std::int64_t folder_id) {
    stored_time_.bind(1, folder_id);
    auto step = stored_time_.step();
    if (!step) return err(step.error());
    // A missing folder row and a NULL time both count as no stored time, but a stored 0 counts as
    // one.
    const bool stored = *step == db::Step::Row && !stored_time_.is_null(0);
    stored_time_.reset();
    return stored;
}

// If clearing the columns fails, the tags are not touched and the error is returned.
db::SqlStatus SidecarRows::reset_user_data(std::int64_t folder_id) {
    reset_.bind(1, folder_id);
    if (auto r = run(reset_); !r) return r;
    untag_.bind(1, folder_id);
    return run(untag_);
}

// Success means that the statement ran; it does not tell whether the folder has a file of that
// name. The same holds for the other setters by name.
db::SqlStatus SidecarRows::set_rating(std::int64_t folder_id, const std::string& file_name, std::int64_t rating) {
    rating_.bind(1, folder_id).bind(2, file_name).bind(3, rating);
    return run(rating_);
}

db::SqlStatus SidecarRows::add_tag(std::int64_t folder_id, const std::string& file_name, const std::string& tag) {
    tag_.bind(1, folder_id).bind(2, file_name).bind(3, tag);
    return run(tag_);
}

db::SqlStatus SidecarRows::set_rotation(std::int64_t folder_id, const std::string& file_name, std::int64_t rotate) {
    rotate_.bind(1, folder_id).bind(2, file_name).bind(3, rotate);
    return run(rotate_);
}

db::SqlStatus SidecarRows::set_edit(std::int64_t folder_id, const std::string& file_name, const std::string& edit) {
    edit_.bind(1, folder_id).bind(2, file_name).bind(3, edit);
    return run(edit_);
}

db::SqlResult<std::optional<StoredIdentity>> SidecarRows::identity(std::int64_t folder_id,
                                                                   const std::string& file_name) {
    identity_.bind(1, folder_id).bind(2, file_name);
    auto step = identity_.step();
    if (!step) {
        // The statement is shared by later calls, so the failing path resets it as well.
        identity_.reset();
        return err(step.error());
    }
    std::optional<StoredIdentity> found;
    // Read as the engine converts: the time is computed (seconds times 10^9 where no nanoseconds
    // are stored), and one beyond the integer range matches no sidecar entry rather than failing.
    if (*step == db::Step::Row)
        found = StoredIdentity{identity_.column_int(0), identity_.column_int(1), identity_.column_int(2)};
    // The three numbers have been copied into the result, so ending the row here loses nothing.
    identity_.reset();
    return found;
}

db::SqlResult<std::optional<std::int64_t>> SidecarRows::media_id(std::int64_t folder_id, const std::string& file_name) {
    media_id_.bind(1, folder_id).bind(2, file_name);
    auto step = media_id_.step();
    if (!step) {
        media_id_.reset();
        return err(step.error());
    }
    std::optional<std::int64_t> id;
    if (*step == db::Step::Row) {
        // The bounds span the whole 64-bit range, so no integer is refused for its size. Unlike
        // the reads in identity, this one can fail, and that path needs its own reset.
        auto v = db::read_int(media_id_, 0, kMin, kMax);
        if (!v) {
            media_id_.reset();
            return err(std::move(v).error());
        }
        id = *v;
    }
    media_id_.reset();
    return id;
}

db::SqlStatus SidecarRows::set_sidecar_time(std::int64_t folder_id, std::optional<std::int64_t> time) {
    set_time_.bind(1, folder_id);
    // NULL is bound explicitly because SQLite keeps bindings across a reset: otherwise the time of
    // the previous folder could be written to this one.
    if (time) set_time_.bind(2, *time);
    else set_time_.bind_null(2);
    return run(set_time_);
}

// Prepares its own statement, since those of SidecarRows have to be gone before the import
// commits.
db::SqlStatus store_sidecar_time(db::Connection& library, std::int64_t folder_id, std::int64_t time) {
    auto st = library.prepare(store::folders::sql::kSetSidecarTime);
    if (!st) return err(st.error());
    st->bind(1, folder_id).bind(2, time);
    return st->run();
}

}  // namespace kestil::store::scan
