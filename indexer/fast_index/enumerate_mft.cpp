// Fresh and cached enumerations, the change checks around them, and the candidates.
#include "indexer/fast_index/enumerate_mft.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/path_key.h"
#include "indexer/fast_index/block_source.h"
#include "indexer/fast_index/ntfs_volume.h"
#include "indexer/fast_index/usn_verify.h"

namespace kestil::fast_index {

namespace {

// Compares whole path components, not bare text: "/a/bc" is not inside "/a/b", because the byte
// after the shared four is 'c' and not '/'. A folder other than "/" must come without a trailing
// slash, or that byte test would look one place too far. "/" has its own branch since it already
// ends in the separator; every absolute path is inside it.
bool inside_or_equal(std::string_view path, std::string_view folder) {
    if (folder == "/") return !path.empty() && path.front() == '/';
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// A path counts as covered when it equals a covered folder or lies below one. An empty list covers
// nothing.
bool covered_by(std::string_view path, const std::vector<std::string>& covered) {
    for (const auto& c : covered)
        if (inside_or_equal(path, c)) return true;
    return false;
}

// The journal, when the volume has one, holds no change that may touch the root.
FxStatus check_journal(const MftCatalog& catalog, const FastIndexRoot& root) {
    // The device is opened anew for each check, so the comparison is with the journal as it stands
    // now, not with what the walk saw.
    auto source = device_journal_source(opener_for_path(root.device));
    if (!catalog.journal.present) return verify_still_without_journal(*source);
    return verify_usn_since(*source, catalog.journal, catalog.dir_paths, root.device_path);
}

// The change checks of an answer from a read-only volume's catalogue: the volume has not changed
// beneath it, and the journal allows it.
FxStatus check_unchanged(const MftCatalog& catalog, VolumeStamp& stamp, const FastIndexRoot& root) {
    // The stamp comes first, so a changed volume is reported as such and its journal is not opened
    // at all.
    if (!stamp.unchanged(root)) return err(keyed_error(keys::kVolumeChanged));
    return check_journal(catalog, root);
}

std::vector<CandidateRecord> answer_from(const MftCatalog& catalog, const FastIndexRoot& root,
                                         std::vector<std::string>* folders) {
    // Both lists leave out the same covered folders, so a folder missing here has no files in the
    // candidates either.
    if (folders) *folders = folders_under(catalog, root.path, root.device_path, root.covered);
    return candidates_under(catalog, root.path, root.device_path, root.covered);
}

// Writes what the volume's driver still holds to the device, so the table read next is as
// current as the folders. Only a writable volume has anything to write, and only there a
// failure matters: the table could lag behind the folders.
FxStatus flush_volume(const FastIndexRoot& root, const EnumerateOptions& options) {
    if (!options.sync_before_walk) return {};
    auto synced = platform::sync_file_system(root.path);
    if (!synced && !root.read_only) return err(keyed_error(keys::kVolumeSyncFailed, synced.error()));
    return {};
}

// Steps of a fresh walk after the journal checkpoint: open, read, walk, check.
FxResult<BuiltCatalog> walk_device(const SourceOpener& open, const NameFilter& keep_file_name, std::string_view root,
                                   const JournalCheckpoint& journal) {
    // The journal checkpoint must already be taken when this open happens. A change made while the
    // table is being read then falls after the checkpoint, where the later journal check can find
    // it.
    auto source = open();
    if (!source) return err(keyed_error(keys::kMftVolumeOpenFailed, source.error()));
    auto volume = NtfsVolume::open(std::move(source).value());
    if (!volume) return err(keyed_error(keys::kMftStartFailed, volume.error()));
    auto table = read_record_table(**volume, keep_file_name);
    if (!table) return err(keyed_error(keys::kMftReadFailed, table.error()));
    auto walk = walk_record_table(*table, keep_file_name, root);
    // The walk's error is already a keyed one and passes through as it is, unlike the three
    // failures above, which get their key here.
    if (!walk) return err(std::move(walk).error());
    BuiltCatalog built;
    // The walk must report the root as found and also list it among its folders. The key set is
    // moved out of the walk further down, so this test has to come before that.
    built.root_found = walk->root_found && walk->dir_keys.count(path_key(root)) != 0;
    if (table->damaged() > 0) {
        // Reported after the root test, so a missing root wins over a damaged table.
        if (!built.root_found) return err(keyed_error(keys::kRootNotInCatalog));
        // One damaged record is enough to refuse the whole catalogue: files could be missing from
        // it without any sign in the answer.
        return err(keyed_error(keys::kMftCorrupt));
    }
    built.catalog.entries = build_catalog_entries(std::move(walk->files));
    built.catalog.dir_paths = std::move(walk->dir_paths);
    built.catalog.dir_keys = std::move(walk->dir_keys);
    built.catalog.journal = journal;
    return built;
}

// Opens the table once before the journal checkpoint, only to report a damaged volume as the
// table's failure rather than the journal's; the walk opens it again after the checkpoint.
FxStatus check_table_opens(const SourceOpener& open) {
    auto source = open();
    // The key differs from the one walk_device uses for the same failure, which tells whether the
    // first or the second open failed.
    if (!source) return err(keyed_error(keys::kNtfsVolumeOpenFailed, source.error()));
    auto volume = NtfsVolume::open(std::move(source).value());
    if (!volume) return err(keyed_error(keys::kMftStartFailed, volume.error()));
    return {};
}

}  // namespace

// Must be constructed before the table is read, since only changes after this moment can be
// noticed. Size, times and inode are recorded just for a regular file, that is, an image; for a
// block device the mount table and the read-only state decide alone.
VolumeStamp::VolumeStamp(const FastIndexRoot& root, const std::string& mountinfo_path)
    : watch_(mountinfo_path), device_(root.device) {
    struct stat st {};
    if (::stat(device_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        regular_file_ = true;
        size_ = st.st_size;
        mtime_sec_ = st.st_mtim.tv_sec;
        mtime_nsec_ = st.st_mtim.tv_nsec;
        ctime_sec_ = st.st_ctim.tv_sec;
        ctime_nsec_ = st.st_ctim.tv_nsec;
        ino_ = st.st_ino;
    }
}

// The root passed in must be freshly validated, because its read-only flag and device are the
// current facts held against the recorded ones.
bool VolumeStamp::unchanged(const FastIndexRoot& now) {
    if (!now.read_only || now.device != device_ || watch_.changed()) return false;
    if (!regular_file_) return true;
    struct stat st {};
    if (::stat(device_.c_str(), &st) != 0) return false;
    // The fields back each other up: a file replaced by another of equal size shows in the inode,
    // and a write whose modification time was set back still moves the change time.
    return st.st_size == size_ && st.st_mtim.tv_sec == mtime_sec_ && st.st_mtim.tv_nsec == mtime_nsec_ &&
           st.st_ctim.tv_sec == ctime_sec_ && st.st_ctim.tv_nsec == ctime_nsec_ && st.st_ino == ino_;
}

// The order is fixed: test that the table opens, take the journal checkpoint, then walk. No change
// check follows, and a missing root is not an error here, so the caller has to look at
// `root_found`.
FxResult<BuiltCatalog> build_mft_catalog(const SourceOpener& open, const NameFilter& keep_file_name,
                                         std::string_view root) {
    if (auto s = check_table_opens(open); !s) return err(std::move(s).error());
    auto journal_source = device_journal_source(open);
    auto journal = journal_checkpoint(*journal_source);
    if (!journal) return err(keyed_error(keys::kUsnUnavailable, journal.error()));
    return walk_device(open, keep_file_name, root, *journal);
}

std::vector<CandidateRecord> candidates_under(const MftCatalog& catalog, const std::string& root_path,
                                              const std::string& root_device_path,
                                              const std::vector<std::string>& covered) {
    std::vector<CandidateRecord> out;
    const std::string base = root_path == "/" ? "" : trim_path_separators(root_path);
    // The volume's part of the path is cut off and the mount's part put in front. With root_path
    // "/mnt/p" and root_device_path "/Photos", strip is 7 and "/Photos/x.jpg" becomes
    // "/mnt/p/x.jpg". For "/" nothing is cut, as its slash is needed to join the two parts; for
    // the same reason a root_path of "/" gives an empty base.
    const std::size_t strip = root_device_path == "/" ? 0 : root_device_path.size();
    // These are pointers into the catalogue, which must stay unchanged while the loop runs.
    const auto inside = collect_catalog_entries(catalog, root_device_path);
    out.reserve(inside.size());
    for (const CatalogEntry* e : inside) {
        // Covered folders are compared in the volume's own paths, before the path is rewritten.
        if (covered_by(e->path, covered)) continue;
        std::string path;
        // The subtraction is unsigned and relies on each entry's path being at least as long as
        // the root's.
        path.reserve(base.size() + e->path.size() - strip);
        path.append(base).append(e->path, strip);
        out.push_back(CandidateRecord{std::move(path), e->record, e->size, e->modified, e->special});
    }
    return out;
}

std::vector<std::string> folders_under(const MftCatalog& catalog, const std::string& root_path,
                                       const std::string& root_device_path, const std::vector<std::string>& covered) {
    const std::string base = root_path == "/" ? "" : trim_path_separators(root_path);
    // The catalogue's folders are stored as keys, so the root is turned into a key too, and the
    // cut is measured on that key rather than on the path given.
    const std::string inside = path_key(root_device_path);
    const std::size_t strip = inside == "/" ? 0 : inside.size();
    std::vector<std::string> out;
    for (const auto& key : catalog.dir_keys) {
        // The root itself is skipped because only folders strictly below it are wanted.
        if (key == inside || !inside_or_equal(key, inside) || covered_by(key, covered)) continue;
        out.push_back(base + key.substr(strip));
    }
    // Gives byte order whatever order the key set is iterated in.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> candidate_paths(const std::vector<CandidateRecord>& candidates) {
    std::vector<std::string> out;
    out.reserve(candidates.size());
    for (const auto& c : candidates) out.push_back(c.path);
    return out;
}

FxResult<std::vector<CandidateRecord>> enumerate_mft(const std::string& root_path, CatalogCache& cache,
                                                     const EnumerateOptions& options,
                                                     std::vector<std::string>* folders) {
    auto root = validate_fast_index_root(root_path, options.volume);
    if (!root) return err(std::move(root).error());
    if (!is_ntfs_mount_type(root->fs_type)) return err(keyed_error(keys::kNotNtfsVolume, root->fs_type));

    // The lookup is by volume, not by root, so a second folder on the same volume is answered
    // without another walk.
    if (auto it = cache.entries_.find(root->volume_id); it != cache.entries_.end()) {
        if (!root->read_only) {
            // Remounted writable since it was read: the catalogue can no longer be verified.
            cache.entries_.erase(it);
        } else {
            // Tested before the change checks, so a missing root is the error reported even if the
            // volume has changed as well. Dropping the entry makes the next request read the table
            // afresh, which can find a folder the old catalogue lacked.
            if (!catalog_has_dir(it->second.catalog, root->device_path)) {
                cache.entries_.erase(it);
                return err(keyed_error(keys::kRootNotInCatalog));
            }
            // A failed check ends this request with an error instead of walking again; with the
            // entry gone, the next request does the walk.
            if (auto s = check_unchanged(it->second.catalog, *it->second.stamp, *root); !s) {
                cache.entries_.erase(it);
                return err(std::move(s).error());
            }
            // The name filter in `options` plays no part here: a cached catalogue holds the names
            // kept by the walk that built it.
            return answer_from(it->second.catalog, *root, folders);
        }
    }

    // Only a read-only volume's catalogue can be verified later, by its stamp.
    std::unique_ptr<VolumeStamp> stamp;
    // Taken before the flush, the checkpoint and the walk, so a mount or image change during any
    // of them fails the check below.
    if (root->read_only) stamp = std::make_unique<VolumeStamp>(*root, options.volume.mountinfo_path);
    // Has to precede the opens below, which read the device directly and would otherwise miss what
    // the driver has not yet written.
    if (auto s = flush_volume(*root, options); !s) return err(std::move(s).error());
    const SourceOpener open = opener_for_path(root->device);
    if (auto s = check_table_opens(open); !s) return err(std::move(s).error());
    auto journal_source = device_journal_source(open);
    auto journal = journal_checkpoint(*journal_source);
    if (!journal) return err(keyed_error(keys::kUsnUnavailable, journal.error()));
    auto built = walk_device(open, options.keep_file_name, root->device_path, *journal);
    if (!built) return err(std::move(built).error());
    if (!built->root_found || !catalog_has_dir(built->catalog, root->device_path))
        return err(keyed_error(keys::kRootNotInCatalog));
    // Even a fresh answer is checked, as the volume may have changed during the walk. A writable
    // volume has no stamp, so only its journal is consulted.
    if (auto s = stamp ? check_unchanged(built->catalog, *stamp, *root) : check_journal(built->catalog, *root); !s)
        return err(std::move(s).error());
    // Built before the catalogue is moved into the cache, which leaves `built` empty of it.
    auto answer = answer_from(built->catalog, *root, folders);
    if (stamp)
        cache.entries_[root->volume_id] =
            CatalogCache::Cached{std::move(built->catalog), std::move(stamp), root->device};
    return answer;
}

FxResult<std::vector<std::vector<CandidateRecord>>> enumerate_volume(const std::string& device,
                                                                     std::span<const RootRequest> roots,
                                                                     const NameFilter& keep_file_name) {
    // Walks from "/" so that a single catalogue can serve every requested root.
    auto built = build_mft_catalog(opener_for_path(device), keep_file_name, "/");
    if (!built) return err(std::move(built).error());
    std::vector<std::vector<CandidateRecord>> out;
    for (const auto& r : roots) {
        // One root that is not in the catalogue fails the whole call; lists already made for
        // earlier roots are dropped.
        if (!catalog_has_dir(built->catalog, r.device_path)) return err(keyed_error(keys::kRootNotInCatalog));
        out.push_back(candidates_under(built->catalog, r.path, r.device_path));
    }
    return out;
}

}  // namespace kestil::fast_index
