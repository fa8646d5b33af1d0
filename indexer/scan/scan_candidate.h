// One file the fast index listed for a root scan: its path and, when the index could vouch for
// it as a plain file, the size and modification time the volume records for it. A candidate with
// facts needs no query of the file system; one without is looked at on disk, and taken only when
// it is a regular file. A folder candidate names a folder below the root, so that folders without
// media files are seen as a walk sees them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestil::scan {

struct CandidateFacts {
    std::int64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;  // 0 to 999,999,999
    bool operator==(const CandidateFacts&) const = default;
};

struct ScanCandidate {
    ScanCandidate() = default;
    ScanCandidate(std::string p, std::optional<CandidateFacts> f = std::nullopt)
        : path(std::move(p)), facts(f) {}
    ScanCandidate(const char* p) : path(p) {}

    static ScanCandidate folder_at(std::string p) {
        ScanCandidate c(std::move(p));
        c.folder = true;
        return c;
    }

    std::string path;
    std::optional<CandidateFacts> facts;
    bool folder = false;
    bool operator==(const ScanCandidate&) const = default;
};

using CandidateList = std::vector<ScanCandidate>;

}  // namespace kestil::scan
