// Asking the scanner for scans. Commands never scan themselves: they call enqueue_scan_request,
// which puts a ScanRoot message on the scanner channel. One-time ("once") requests are also
// de-duplicated while queued or running (the pending set) and journaled until they succeed.
//
// Lock order everywhere: the caller's scanner-sender lock, then scan_request_lock, then the
// pending set, then the journal lock.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "common/poison_mutex.h"
#include "common/result.h"
#include "indexer/roots/root_manifest.h"
#include "indexer/scan/once_scan_journal.h"
#include "indexer/scan/scanner_message.h"

namespace kestil::scan {

// The scan-request state of the application: one per process, shared by the commands, the
// scanner thread and the start-up scans.
struct ScanRequestState {
    ScanRequestState(std::string journal_file, RootKeySet journal_keys)
        : journal(std::move(journal_file), std::move(journal_keys)) {}
    // Protects nothing but order: the pending set and the journal always change together.
    PoisonLock scan_request_lock;
    // Keys of the one-time scans queued or running.
    PoisonMutex<RootKeySet> pending_once_scans;
    OnceScanJournal journal;
};

// Queues ScanRoot {path, policy}. The caller holds the scanner-sender lock around `sender`.
// Fails with kPoisonedLockText, the translated "app.shutdown_in_progress" once `accepting_work`
// is false, a journal error, or kClosedChannelText when the scanner has ended.
// Policy once: a root already pending succeeds without a second message; otherwise the key is
// journaled first (a failed journal write sends nothing and changes nothing) and stays journaled
// when the send fails, so the scan runs at the next start. Other policies are sent as they are.
Status enqueue_scan_request(const std::atomic<bool>& accepting_work, ScanRequestState& state,
                            ScannerSender& sender, std::string path, roots::RootPolicy policy);

// The scanner's bookkeeping after a root scan ended: for policy once the key leaves the pending
// set, and leaves the journal only when the scan succeeded. Returns the text the scanner reports
// after "[scan] <root>: could not update once-scan journal: ".
Status finish_once_scan(ScanRequestState& state, std::string_view root_path, roots::RootPolicy policy,
                        bool succeeded);

// The start-up scans, after the journal is loaded and the scanner runs:
// 1. Journal keys that match no root of policy once are dropped (a later root of the same key
//    wins); the file is rewritten when anything was dropped (a failed write keeps the old set
//    and fails the call). Keys of once roots whose folder is missing stay for the next start.
// 2. ScanRoot {path, always} for every always root in list order (a failed send is ignored).
// 3. For every kept key whose root folder exists: the key goes into the pending set and
//    ScanRoot {path, once} is sent (a failed send fails the call).
// 4. LibraryChanged (a failed send fails the call).
Status queue_startup_scans(ScanRequestState& state, ScannerSender& sender,
                           const std::vector<roots::RootSetting>& roots);

}  // namespace kestil::scan
