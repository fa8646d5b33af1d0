// The scanning side of the set-up and the shutdown: the scanner channel, the file
// watcher, the changed-path debouncer and the scanner thread, and the one-time scan
// journal. The scanning subsystem implements these over its own message type and
// journal file; the lifecycle only sends root scans, the change signal and Stop, and
// the thumbnail commands send the two cache clearings.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/dispatch/enum_words.h"
#include "app/lifecycle/app_handle.h"
#include "app/lifecycle/fast_index_state.h"
#include "common/poison_mutex.h"
#include "common/result.h"
#include "common/service_thread.h"
#include "indexer/thumbs/clear_messages.h"
#include "library/db.h"

namespace kestil::app {

class ThumbnailService;
class FaceRuntime;
struct OptionsState;
struct ImportPauseGate;

// One sender of the scanner channel. Every send fails with "sending on a closed
// channel" once the scanner has gone.
class ScannerSender {
public:
    virtual ~ScannerSender() = default;
    virtual Status scan_root(const std::string& path, RootPolicy policy) = 0;
    virtual Status library_changed() = 0;
    virtual Status stop() = 0;
    // Cache clearings run on the scanner thread, after the work queued before them, so a
    // clearing never overlaps a scan: the scanner channel's ClearThumbnailCache and
    // ClearFolderThumbnails messages carry `reply` (the scanner thread clears through
    // thumbs::scanner_thumbnail_hooks). Dropping the message unanswered closes the reply
    // channel.
    virtual Status clear_thumbnail_cache(thumbs::ClearAllReplySender reply) = 0;
    virtual Status clear_folder_thumbnails(std::int64_t folder_id, thumbs::ClearFolderReplySender reply) = 0;
    virtual std::unique_ptr<ScannerSender> clone() const = 0;
};

using ScannerSenderSlot = PoisonMutex<std::unique_ptr<ScannerSender>>;

// once-scans.json and the set of its root keys.
struct OnceJournal {
    std::string path;
    PoisonMutex<std::set<std::string>> keys;
};
using RootKeySet = PoisonMutex<std::set<std::string>>;

// What the scanner thread is handed; each is its own reference to a shared record.
struct ScannerInputs {
    AppHandle app;
    db::DataPaths paths;
    std::shared_ptr<ThumbnailService> thumbnails;
    std::shared_ptr<FaceRuntime> faces;
    std::shared_ptr<FastIndexState> fast_index;
    std::shared_ptr<OptionsState> options;  // enabled extensions and duplicate detection
    std::shared_ptr<ImportPauseGate> import_pause_gate;
    std::shared_ptr<std::atomic<bool>> scan_running;
    std::shared_ptr<std::atomic<std::uint64_t>> pause_revision;
    std::shared_ptr<PoisonLock> pause_status_lock;
    std::shared_ptr<PoisonLock> work_admission_lock;
    std::shared_ptr<OnceJournal> once_journal;
    std::shared_ptr<RootKeySet> pending_once_scans;
    // Set when the file watcher could not be created: the scanner runs without one and
    // reports it again when it would add the watched folders.
    std::optional<std::string> watcher_error;
};

// The steps of the set-up that belong to scanning, called once each, in this order.
class ScanServices {
public:
    virtual ~ScanServices() = default;
    // The scanner channel (unbounded) and the watcher channel; returns the first sender.
    virtual std::unique_ptr<ScannerSender> open_channels() = 0;
    // The file watcher, forwarding its events into the watcher channel. It watches
    // nothing until the scanner adds the folders of the always roots.
    virtual Status create_watcher() = 0;
    // The changed-path debouncer (never joined; ends when the watcher channel closes).
    virtual void start_debouncer(std::unique_ptr<ScannerSender> sender) = 0;
    // The scanner thread; it owns the watcher and the channel's receiver.
    virtual ServiceThread start_scanner(ScannerInputs inputs) = 0;
};

// The journal file of one-time scans.
struct JournalLoadError {
    enum class Kind { Unreadable, Corrupt } kind;
    std::string text;
};

class OnceScanJournalStore {
public:
    virtual ~OnceScanJournalStore() = default;
    // The root texts of the file; a missing file is an empty journal. Corrupt: empty,
    // malformed, trailing text, or a version other than 1.
    virtual Result<std::vector<std::string>, JournalLoadError> load(const std::string& path) = 0;
    // Rewrites the file (through a temporary file) with version 1 and these keys.
    virtual Status write(const std::string& path, const std::set<std::string>& keys) = 0;
    // The key that names a root in the journal and the pending set.
    virtual std::string canonical_root_key(const std::string& root_path) = 0;
};

}  // namespace kestil::app
