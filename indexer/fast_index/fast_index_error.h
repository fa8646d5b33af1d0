// What the fast index reports when it cannot answer: a message key of the catalogue with the
// value of its {error} placeholder, or a bare system text where no key applies. The caller
// translates it in the locale of the request (the fast index itself knows no catalogue).
#pragma once

#include <string>

#include "common/result.h"

namespace kestil::fast_index {

struct FastIndexError {
    std::string key;     // "fastIndex.…"; empty when `detail` is the whole text
    std::string detail;  // the {error} value of `key`, or the bare text when there is no key
    bool operator==(const FastIndexError&) const = default;
};

inline FastIndexError keyed_error(std::string key, std::string detail = {}) {
    return FastIndexError{std::move(key), std::move(detail)};
}

template <class T>
using FxResult = Result<T, FastIndexError>;
using FxStatus = Result<void, FastIndexError>;

// The message keys of the fast index's reader, checks and journal verification.
namespace keys {
inline constexpr const char* kNtfsVolumeOpenFailed = "fastIndex.ntfsVolumeOpenFailed";
inline constexpr const char* kUsnUnavailable = "fastIndex.usnUnavailable";
inline constexpr const char* kMftVolumeOpenFailed = "fastIndex.mftVolumeOpenFailed";
inline constexpr const char* kMftStartFailed = "fastIndex.mftStartFailed";
inline constexpr const char* kMftReadFailed = "fastIndex.mftReadFailed";
inline constexpr const char* kMftPathResolveFailed = "fastIndex.mftPathResolveFailed";
inline constexpr const char* kMftCorrupt = "fastIndex.mftCorrupt";
inline constexpr const char* kRootNotInCatalog = "fastIndex.rootNotInCatalog";
inline constexpr const char* kLocalRootOnly = "fastIndex.localRootOnly";
inline constexpr const char* kMountPathCheckFailed = "fastIndex.mountPathCheckFailed";
inline constexpr const char* kMountRootUnsupported = "fastIndex.mountRootUnsupported";
inline constexpr const char* kUsnVolumeCheckFailed = "fastIndex.usnVolumeCheckFailed";
inline constexpr const char* kUsnJournalReset = "fastIndex.usnJournalReset";
inline constexpr const char* kUsnChangedDuringScan = "fastIndex.usnChangedDuringScan";
inline constexpr const char* kUsnReadFailed = "fastIndex.usnReadFailed";
inline constexpr const char* kUsnTouchedRoot = "fastIndex.usnTouchedRoot";
inline constexpr const char* kUsnStateCheckFailed = "fastIndex.usnStateCheckFailed";
inline constexpr const char* kUsnNotCaughtUp = "fastIndex.usnNotCaughtUp";
// Linux's own reasons: the folder's file system is not NTFS; a read-only volume's mounts
// or image changed after its catalogue was read; a writable volume could not be flushed ({error}).
inline constexpr const char* kNotNtfsVolume = "fastIndex.notNtfsVolume";
inline constexpr const char* kVolumeChanged = "fastIndex.volumeChanged";
inline constexpr const char* kVolumeSyncFailed = "fastIndex.volumeSyncFailed";
// The folder cannot be resolved or read ({error}); no mount of the mount table holds it.
inline constexpr const char* kRootCheckFailed = "fastIndex.rootCheckFailed";
inline constexpr const char* kFolderNotMounted = "fastIndex.folderNotMounted";
}  // namespace keys

}  // namespace kestil::fast_index
