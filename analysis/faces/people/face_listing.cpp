// Listings on pooled read-only connections: opening a connection costs more than a page.
#include "analysis/faces/people/face_listing.h"

#include <algorithm>

#include "library/read_pool.h"

namespace kestil::people {

namespace {

// T is named by the caller and Read is deduced. The store works on the leased connection, which
// goes back to the pool on return, so `read` must hand out data that owns itself. Pool and query
// errors both become display text here.
template <class T, class Read>
Result<T> with_reader(const std::string& library_db, Read read) {
    auto lease = db::ReadPool::shared().acquire(library_db);
    if (!lease) return err(lease.error().display());
    FaceStore store(lease->conn());
    auto out = read(store);
    if (!out) return err(out.error().text());
    return std::move(out).value();
}

}  // namespace

FaceListQuery face_list_query(const FaceListArgs& args) {
    FaceListQuery q;
    q.person_id = args.person_id;
    q.include_ignored = args.include_ignored;
    // An absent limit gives 100, 800 is cut to 500, and 0 stays 0.
    q.limit = std::min(args.limit.value_or(kDefaultFacePage), kMaxFacePage);
    q.offset = args.offset.value_or(0);
    return q;
}

// With suggestions on, an option of 75 becomes a score threshold of 0.525.
std::optional<float> listing_suggestion_threshold(bool suggestions_enabled, std::uint8_t threshold_option) {
    if (!suggestions_enabled) return std::nullopt;
    return similarity_threshold(threshold_option);
}

Result<std::vector<FaceListRow>> query_face_list(const std::string& library_db, const FaceListArgs& args,
                                                 std::optional<float> suggestion_threshold) {
    return with_reader<std::vector<FaceListRow>>(
        library_db, [&](FaceStore& store) -> db::SqlResult<std::vector<FaceListRow>> {
            auto rows = store.list_face_rows(face_list_query(args));
            if (!rows) return rows;
            // Suggestions are filled into the page's rows in place, on the same connection that
            // read them. A failure here drops the rows already read, so the caller gets a whole
            // page or an error.
            if (auto s = store.suggest_named_persons(*rows, suggestion_threshold); !s) return err(s.error());
            return rows;
        });
}

Result<std::vector<PersonListRow>> query_people(const std::string& library_db) {
    return with_reader<std::vector<PersonListRow>>(library_db,
                                                   [](FaceStore& store) { return store.list_people_rows(); });
}

Result<FaceScanCounts> query_face_scan_counts(const std::string& library_db) {
    return with_reader<FaceScanCounts>(library_db, [](FaceStore& store) { return store.face_scan_counts(); });
}

// The cap goes into the store query itself, so a library with thousands of failed photos still
// yields a short list.
Result<std::vector<FailedFaceMedia>> query_failed_face_media(const std::string& library_db) {
    return with_reader<std::vector<FailedFaceMedia>>(
        library_db, [](FaceStore& store) { return store.failed_face_media(kMaxFailedFacesListed); });
}

}  // namespace kestil::people
