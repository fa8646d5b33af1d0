// Path resolution over the record table.
#include "indexer/fast_index/path_resolver.h"

#include "indexer/fast_index/ntfs_volume.h"

namespace kestil::fast_index {

namespace {

// Turns a parent reference and a name into a full path by climbing parent references until the
// root or an already cached folder, then joining names on the way back down. resolve reuses its
// last folder when the parent repeats; otherwise folder does the climb and has folder_name check
// and name each link. Results, failures included, stay in cache_ under the whole reference, so a
// reused record number with a new sequence is a separate key. Pointers into cache_ stay valid
// between calls because unordered_map does not move its elements when it grows.
std::string join(std::string_view dir, std::string_view name) {
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out += dir;
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += name;
    return out;
}

}  // namespace

std::optional<NameEntry> PathResolver::folder_name(std::uint64_t reference) {
    const std::uint64_t n = record_number_of(reference);
    if (n >= t_.count() || !t_.in_bitmap(n)) return std::nullopt;
    const RecordEntry& e = t_.record(n);
    if (e.state != RecordState::Valid || !e.in_use() || !e.is_folder() || e.base_reference != 0) return std::nullopt;
    if (e.sequence != sequence_of(reference)) return std::nullopt;
    t_.names_of(n, names_);
    for (const auto& name : names_)
        if (name.name_space == NameSpace::Win32 || name.name_space == NameSpace::Win32AndDos) return name;
    if (!names_.empty()) return names_.front();
    return std::nullopt;
}

const PathResolver::Folder* PathResolver::folder(std::uint64_t reference) {
    struct Step {
        std::uint64_t reference;
        NameEntry name;
    };
    std::vector<Step> chain;
    std::uint64_t current = reference;
    std::uint64_t saved = reference;
    // The checkpoint in saved moves after 1, 2, 4, ... steps, so any loop ends up meeting it. With
    // A and B as each other's parent: B differs from saved A, saved becomes B, then A differs, and
    // the next B matches and fails the chain.
    std::uint64_t power = 1, steps = 0;
    std::uint32_t units = 0;
    const Folder* base = nullptr;
    Folder root_folder{"/", 0};
    bool failed = false;
    for (;;) {
        if (record_number_of(current) == kRootRecord) {
            const RecordEntry& root = t_.record(kRootRecord);
            if (root.state == RecordState::Valid && current == make_reference(kRootRecord, root.sequence)) {
                base = &root_folder;
            } else {
                failed = true;
            }
            break;
        }
        if (auto it = cache_.find(current); it != cache_.end()) {
            if (it->second) base = &*it->second;
            else failed = true;
            break;
        }
        auto name = folder_name(current);
        if (!name) {
            failed = true;
            chain.push_back(Step{current, {}});
            break;
        }
        units += name->units + 1u;
        chain.push_back(Step{current, *name});
        if (units > kMaxPathUnits) {
            failed = true;
            break;
        }
        current = name->parent_reference;
        if (current == saved) {
            failed = true;
            break;
        }
        if (++steps == power) {
            saved = current;
            power <<= 1;
            steps = 0;
        }
    }
    if (failed || base->units + units > kMaxPathUnits) {
        for (const auto& s : chain) cache_[s.reference] = std::nullopt;
        cache_[reference] = std::nullopt;
        return nullptr;
    }
    // Build downwards from the base, caching every folder on the way.
    Folder built = *base;
    // The chain runs from the requested folder upwards, hence the reverse walk. For b inside a
    // under the root it holds b, a and yields "/a" with 2 units, then "/a/b" with 4.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        built.path = join(built.path, t_.text(it->name));
        built.units += it->name.units + 1u;
        cache_[it->reference] = built;
    }
    // Without a failure, an empty chain means the climb stopped at once: the reference is the root
    // or was cached already.
    if (chain.empty()) {
        if (record_number_of(reference) == kRootRecord) {
            auto [it, inserted] = cache_.emplace(reference, root_folder);
            return &*it->second;
        }
        return cache_.count(reference) && cache_[reference] ? &*cache_[reference] : nullptr;
    }
    return &*cache_[reference];
}

std::optional<std::string> PathResolver::resolve(std::uint64_t parent_reference, std::string_view name,
                                                 std::uint32_t units) {
    // The null check on last_folder_ keeps the initial last_reference_ of 0 from matching a real
    // parent reference of 0.
    const Folder* f = last_folder_ && last_reference_ == parent_reference ? last_folder_ : folder(parent_reference);
    if (f) {
        last_reference_ = parent_reference;
        last_folder_ = f;
    }
    if (!f || f->units + units + 1u > kMaxPathUnits) return std::nullopt;
    return join(f->path, name);
}

}  // namespace kestil::fast_index
