// Finding and opening the file of a managed media item. The file is opened once and
// served from that descriptor; it must be a regular file reached from its root
// without any symbolic link (the root itself may be one), so a link planted in a
// managed folder never leads the media protocol or the detail readers out of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "library/db.h"
#include "library/store/media/media_files.h"

namespace kestil::browse {

// A read-only descriptor shared by the reply that streams from it; closed with the
// last owner.
class OpenFile {
public:
    OpenFile() = default;
    OpenFile(int fd, std::uint64_t size, std::string path);

    int fd() const { return fd_ ? *fd_ : -1; }
    std::uint64_t size() const { return size_; }
    // The path the file was opened by.
    const std::string& path() const { return path_; }
    explicit operator bool() const { return fd_ != nullptr; }

    // Reads up to `n` bytes at `offset`, retrying interrupted reads; fewer only at the end.
    Result<std::string> read_at(std::uint64_t offset, std::size_t n) const;

private:
    std::shared_ptr<const int> fd_;
    std::uint64_t size_ = 0;
    std::string path_;
};

using store::media::MediaLocation;

// The location of a media item of a managed folder; nothing for an unknown id or an
// unmanaged folder. Reads on a read-only connection of its own.
Result<std::optional<MediaLocation>> managed_media_location(const std::string& library_db, std::int64_t id);

enum class OpenRefusal { Missing, NotRegular, OutsideRoot };

// Opens a media item's file: no link is followed below its managed root, the final
// name must not be a link, and only a regular file is accepted.
Result<OpenFile, OpenRefusal> open_managed_media(const std::string& library_db, std::int64_t id);

// The real path of a media item's file (the links of its root resolved) under the checks of
// open_managed_media: the one way from a media id to a file that other parts act on.
Result<std::string, OpenRefusal> managed_media_real_path(const std::string& library_db, std::int64_t id);

// Opens a regular file that is not a link, without any root check (for files the
// application itself keeps, such as playback copies).
Result<OpenFile, OpenRefusal> open_regular_file(const std::string& path);

}  // namespace kestil::browse
