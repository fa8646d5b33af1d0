// The fast index's enumeration: the files under a root folder, read from the master file table
// of the root's NTFS volume instead of walking the folder tree. One walk of a volume's table
// gives a catalogue that later requests for any root of the same volume answer from; every
// answer, fresh or cached, is first checked against changes of the volume.
//
// Linux NTFS drivers do not write the change journal, so a catalogue is trusted only while its
// file system is mounted read-only and the mount table has not changed since the walk began (a
// remount, or any other mount change, invalidates it). A writable volume is flushed and its table
// read afresh for every request, never answered from a catalogue: the answer is then as current
// as a walk taken at that moment. The journal itself, when the volume has one (Windows keeps
// it), is verified on top, which catches changes Windows made.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "indexer/fast_index/block_source.h"
#include "indexer/fast_index/fast_index_error.h"
#include "indexer/fast_index/mft_catalog.h"
#include "indexer/fast_index/record_table.h"
#include "indexer/fast_index/volume_checks.h"
#include "platform/fs/mount_facts.h"

namespace kestil::fast_index {

// One file the scanner is to look at: its full path under the root as the scanner names it,
// with what the table says of it. `record` is the MFT record number, which both Linux drivers
// report as the inode number.
struct CandidateRecord {
    std::string path;
    std::uint64_t record = 0;
    std::uint64_t size = 0;
    UnixTime modified;
    // A reparse point or system file: a driver may show it as a link or device, so only the file
    // system can tell what it is.
    bool special = false;
    bool operator==(const CandidateRecord&) const = default;
};

struct EnumerateOptions {
    // Which file names to list (the scanner passes the media-kind test); none lists every file.
    NameFilter keep_file_name;
    VolumeCheckConfig volume;
    // Flush the file system before reading its device.
    bool sync_before_walk = true;
};

// Facts of a volume taken when its walk began, to tell later whether it may have changed.
class VolumeStamp {
public:
    VolumeStamp(const FastIndexRoot& root, const std::string& mountinfo_path);
    // False when the mount table changed, the device file changed, or the file system is writable.
    bool unchanged(const FastIndexRoot& now);

private:
    platform::MountTableWatch watch_;
    std::string device_;
    bool regular_file_ = false;
    std::int64_t size_ = 0, mtime_sec_ = 0, mtime_nsec_ = 0, ctime_sec_ = 0, ctime_nsec_ = 0;
    std::uint64_t ino_ = 0;
};

// The catalogues of one helper session, one per volume; never written to disk.
class CatalogCache {
public:
    bool has(const std::string& volume_id) const { return entries_.count(volume_id) != 0; }
    std::size_t size() const { return entries_.size(); }

private:
    friend FxResult<std::vector<CandidateRecord>> enumerate_mft(const std::string&, CatalogCache&,
                                                               const EnumerateOptions&, std::vector<std::string>*);
    struct Cached {
        MftCatalog catalog;
        std::unique_ptr<VolumeStamp> stamp;
        std::string device;
    };
    std::map<std::string, Cached> entries_;
};

// The files under `root_path`, in path byte order; `folders`, when given, receives the folders
// strictly below the root that a walk of it would see, in path byte order. Errors: those of root
// validation, `fastIndex.notNtfsVolume` for a mount of another file system, the keyed errors of
// the walk and of the change checks.
FxResult<std::vector<CandidateRecord>> enumerate_mft(const std::string& root_path, CatalogCache& cache,
                                                     const EnumerateOptions& options = {},
                                                     std::vector<std::string>* folders = nullptr);

// A root on a volume that is not mounted (an image): its path inside the volume and the path the
// candidates are to be given under.
struct RootRequest {
    std::string path;
    std::string device_path;
};

// One walk of the device or image `device`, answering each root (one list per root, in order).
// No change checks: for volumes that nothing writes while they are read (tests, benchmarks).
FxResult<std::vector<std::vector<CandidateRecord>>> enumerate_volume(const std::string& device,
                                                                     std::span<const RootRequest> roots,
                                                                     const NameFilter& keep_file_name = {});

// The catalogue of one walk of `device`; `root_found` tells whether `root` is one of its folders.
struct BuiltCatalog {
    MftCatalog catalog;
    bool root_found = false;
};
FxResult<BuiltCatalog> build_mft_catalog(const SourceOpener& open, const NameFilter& keep_file_name,
                                         std::string_view root);

// The catalogue's files inside `root_device_path`, given under `root_path`, leaving out `covered`.
std::vector<CandidateRecord> candidates_under(const MftCatalog& catalog, const std::string& root_path,
                                              const std::string& root_device_path,
                                              const std::vector<std::string>& covered = {});

// The catalogue's folders strictly inside `root_device_path`, given under `root_path`, leaving out
// `covered` and what lies below it; in path byte order.
std::vector<std::string> folders_under(const MftCatalog& catalog, const std::string& root_path,
                                       const std::string& root_device_path,
                                       const std::vector<std::string>& covered = {});

std::vector<std::string> candidate_paths(const std::vector<CandidateRecord>& candidates);

}  // namespace kestil::fast_index
