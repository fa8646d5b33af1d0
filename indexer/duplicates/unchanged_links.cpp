// The unchanged-link check: the original's row against its file, and both files' identities
// against the proved links.
#include "indexer/duplicates/unchanged_links.h"

#include <memory>
#include <optional>
#include <unordered_map>

#include "common/path_key.h"
#include "library/store/duplicates/scan_link_rows.h"

namespace kestil::duplicates {

namespace {

// The original's identity when its file is the one its row describes (size and modification
// time as stored); nothing when it is gone, changed or no regular file.
std::optional<FileIdentity> original_as_stored(const store::duplicates::LinkTarget& row) {
    auto id = indexer::regular_file_identity(join_path(row.folder, row.filename));
    if (!id || !id->mtime_ns || !row.mtime_ns || row.size < 0) return std::nullopt;
    const __int128 ns = *id->mtime_ns;
    if (id->size != static_cast<std::uint64_t>(row.size) || ns != *row.mtime_ns || ns / 1'000'000'000 != row.mtime)
        return std::nullopt;
    return id;
}

struct Check {
    Check(db::Connection& library, const VerifiedLinks& links) : lookup(library), verified(links) {}
    store::duplicates::LinkTargetLookup lookup;
    const VerifiedLinks& verified;
    std::unordered_map<std::int64_t, std::optional<FileIdentity>> originals;

    const std::optional<FileIdentity>& original(std::int64_t id) {
        if (auto it = originals.find(id); it != originals.end()) return it->second;
        auto row = lookup.find(id);
        std::optional<FileIdentity> found;
        if (row && *row) found = original_as_stored(**row);
        return originals.emplace(id, found).first->second;
    }
};

}  // namespace

indexer::LinkStandsCheck unchanged_link_check(db::Connection& library, const VerifiedLinks& verified) {
    auto check = std::make_shared<Check>(library, verified);
    return [check](const std::string& copy_path, std::int64_t target) {
        const auto& original = check->original(target);
        if (!original) return false;
        const auto copy = indexer::regular_file_identity(copy_path);
        return copy && check->verified.proved(*copy, *original);
    };
}

}  // namespace kestil::duplicates
