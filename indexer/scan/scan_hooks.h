// The services of other parts of the program that a scan calls: the sink of stored batches, duplicate
// detection and link repair, the face and automatic-tag imports from sidecars with their locks,
// and the quick-thumbnail maker. Every one is optional; without it the scan does nothing for it
// (the application gives every scan the process's duplicate service).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/poison_mutex.h"
#include "common/result.h"
#include "indexer/scan/scan_metadata.h"
#include "indexer/scan/scan_control.h"
#include "userdata/sidecar/import.h"
#include "library/sqlite.h"

namespace kestil::indexer {

// A record the change test kept, with whether the folder had no row of that name.
struct KeptRecord {
    FileRecord record;
    bool is_new = false;
};

// A folder to store, with the records the change test kept.
struct FolderJob {
    std::string folder_path;
    std::int64_t folder_id = 0;
    std::vector<KeptRecord> records;
};

// New files the scan body stored, per folder, handed to the duplicate pass.
struct DuplicateGroup {
    std::string folder_path;
    std::int64_t folder_id = 0;
    std::vector<FileRecord> records;
};

// (folder id, file name) of every file the scan body stored.
using StoredThisScan = std::set<std::pair<std::int64_t, std::string>>;

struct DuplicatePassResult {
    std::vector<FolderJob> jobs;
    std::vector<AddedMedia> added;
};

// Whether the link of the unchanged copy at `copy_path` to row `target` stands as it was verified,
// so the scan leaves the copy alone like any unchanged file.
using LinkStandsCheck = std::function<bool(const std::string& copy_path, std::int64_t target)>;

class DuplicateService {
public:
    virtual ~DuplicateService() = default;
    // The check for one scan; empty: every unchanged copy goes to the pass to be compared again.
    virtual LinkStandsCheck unchanged_link_check(db::Connection&) { return {}; }
    // The scan-time pass: may fill the duplicate fields of records or take records out.
    virtual ScanResult<DuplicatePassResult> detect_duplicates(db::Connection& library,
                                                              const std::vector<DuplicateGroup>& groups,
                                                              std::vector<FolderJob> jobs,
                                                              const StoredThisScan& stored_this_scan,
                                                              const ScanControl& control) = 0;
    // Runs inside the caller's transaction, under the library writer lock.
    virtual Status maintain_duplicate_links(db::Connection& library) = 0;
};

using sidecar::AutoTagImport;
using sidecar::FaceImport;

class SidecarSideImports {
public:
    virtual ~SidecarSideImports() = default;
    // Held for the whole sidecar import, in this order, before the library writer lock.
    virtual PoisonLock* face_update_lock() { return nullptr; }
    virtual PoisonLock* auto_tag_save_lock() { return nullptr; }
    // Each runs its own transaction; called with the library writer lock held.
    virtual Status import_faces(db::Connection& library, const FaceImport& entry) = 0;
    virtual Status import_auto_tags(db::Connection& library, const AutoTagImport& entry) = 0;
};

struct ScanHooks {
    // The one sink of stored batches: the progress counters and the stored ids, from which the
    // scanner thread queues the thumbnails (scanner_thread.h) and publishes the progress.
    BatchCallback on_batch;
    std::shared_ptr<DuplicateService> duplicates;
    std::shared_ptr<SidecarSideImports> sidecar_imports;
    QuickThumbnailMaker quick_thumbnail;
};

}  // namespace kestil::indexer
