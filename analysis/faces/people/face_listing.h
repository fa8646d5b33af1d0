// The bodies of the people and faces listings of the page: each reads library.db on a read-only
// connection of its own (no lock), so they run beside the face run and the writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/faces/people/face_store.h"
#include "common/result.h"

namespace kestil::people {

// The page's arguments as given; absent limit and offset take their defaults.
struct FaceListArgs {
    std::optional<std::int64_t> person_id;  // none: every face; 0: faces without a person
    bool include_ignored = false;
    std::optional<std::uint32_t> limit;   // default 100, at most 500
    std::optional<std::uint32_t> offset;  // default 0
};

inline constexpr std::uint32_t kDefaultFacePage = 100;
inline constexpr std::uint32_t kMaxFacePage = 500;

FaceListQuery face_list_query(const FaceListArgs& args);

// The listing's suggestion threshold: none when suggestions are off.
std::optional<float> listing_suggestion_threshold(bool suggestions_enabled, std::uint8_t threshold_option);

// One page of faces in face-id order with live suggestions of named persons. Errors are display
// texts; no partial page is returned.
Result<std::vector<FaceListRow>> query_face_list(const std::string& library_db, const FaceListArgs& args,
                                                 std::optional<float> suggestion_threshold);

// Every person with a face on counted media with a current scan: unnamed persons first (ascending
// id), then by name in byte order, then id.
Result<std::vector<PersonListRow>> query_people(const std::string& library_db);

// The face status counts on a read-only connection.
Result<FaceScanCounts> query_face_scan_counts(const std::string& library_db);

// The photos that could not be analysed, at most this many (the status counts them all).
inline constexpr std::uint32_t kMaxFailedFacesListed = 200;
Result<std::vector<FailedFaceMedia>> query_failed_face_media(const std::string& library_db);

}  // namespace kestil::people
