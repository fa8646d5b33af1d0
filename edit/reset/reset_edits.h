// Clearing the edits of many photos at once, each cleared edit kept as the newest undo step so
// that one undo brings it back. Only photos of managed folders that have an edit take part; others
// are passed over without a word, and the rotation is never touched. Folders are independent: each
// has its sidecar rewritten once, then its rows changed in one transaction; when that fails the
// sidecar is put back.
//
// Locks: the caller holds the media write gate; this takes the edit-operation lock for the whole
// run, then one after the other (never nested) the sidecar lock inside each sidecar call and the
// library writer lock around each folder's transaction, given back before a sidecar restore.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace kestil::edit {

struct EditResetReport {
    // Folder by folder in ascending folder id, within a folder in the order of first appearance.
    std::vector<std::int64_t> reset;
    // Folders left unchanged: a photo could not be prepared, or the sidecar could not be rewritten.
    std::vector<std::string> failed;
    // "path: error" of folders whose transaction failed and whose sidecar was put back.
    std::vector<std::string> recovered;
    // Folders whose transaction failed and whose sidecar could not be put back either.
    std::vector<std::string> needs_rescan;

    bool operator==(const EditResetReport&) const = default;
};

// The three text lists come back sorted by their bytes. The error (nothing changed) is the
// edit-operation lock's poisoning or a failure to open library.db or to read the selection.
Result<EditResetReport> reset_edits(const std::string& library_db, const std::vector<std::int64_t>& ids);

// {"reset":[…],"failed":[…],"recovered":[…],"needs_rescan":[…]}
std::string reset_report_json(const EditResetReport& report);

}  // namespace kestil::edit
