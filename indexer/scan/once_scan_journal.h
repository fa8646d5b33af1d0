// The one-time scan journal: the roots whose one-time scan was requested and has not yet
// succeeded, kept in memory and in once-scans.json of the data directory so that an interrupted
// or failed one-time scan runs again at the next start.
//
// File: one compact JSON object {"version":1,"roots":[keys sorted by bytes]}; deleted instead of
// written when no key remains. Replaced through a flushed temporary file.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "common/poison_mutex.h"
#include "common/result.h"

namespace kestil::scan {

inline constexpr const char* kJournalLockPoisoned = "journal lock poisoned";
inline constexpr const char* kUnsupportedJournalVersion = "unsupported one-time scan journal version";

using RootKeySet = std::set<std::string>;

std::string once_scan_journal_path(std::string_view data_dir);

// The text under which roots are compared in the journal and the pending set: the canonical
// path (absolute, no trailing "/", "." and ".." folded); the text as given when it has none (an
// empty path). The folder need not exist. Letter case counts.
std::string canonical_root_key(std::string_view path);

struct OnceScanJournal {
    OnceScanJournal(std::string file, RootKeySet initial) : path(std::move(file)), keys(std::move(initial)) {}
    const std::string path;
    // The journal lock and the set it guards; always equal to the last file written.
    PoisonMutex<RootKeySet> keys;
};

// Adds or removes the key of `root_path`; rewrites the file only when the set changed. A failed
// write leaves the set as it was. A poisoned lock: kJournalLockPoisoned.
Status set_once_scan_journal_entry(OnceScanJournal& journal, std::string_view root_path, bool add);

// Writes `keys` to `file` (sorted, compact), or deletes the file when `keys` is empty (a file
// already gone counts as deleted).
Status write_once_scan_journal(const std::string& file, const RootKeySet& keys);

// Parses the file's text: an object with "version" and "roots" (other members ignored) or the
// array [version, roots]. Version other than 1: kUnsupportedJournalVersion. Keys are re-keyed.
Result<RootKeySet> parse_once_scan_journal(std::string_view text);

// The start-up reader. A missing file is an empty journal. A file that cannot be read, or whose
// content is not a journal of version 1, never stops the start: the journal starts empty, one
// "[startup] " line says why, and a malformed file is first moved aside to "<file>.corrupt" so
// its bytes are kept. `diagnostic` receives that line (standard error by default).
RootKeySet load_once_scan_journal(const std::string& file,
                                  const std::function<void(const std::string&)>& diagnostic = {});

}  // namespace kestil::scan
