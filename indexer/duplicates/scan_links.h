// The scan-time duplicate pass: every file a scan hands over (a candidate) is compared with the
// managed files that are not themselves copies (the originals) and with the candidates examined
// before it; a byte-identical match becomes the candidate's duplicate_of link. The pass decides
// and writes links only: it never deletes a file or a row, and never clears an existing row's link.
//
// Candidates come in two lists: the files the scan body has already stored (their rows exist) and
// the driver's records still to be stored. A stored file of the first list gets its link written
// here, one UPDATE under the library writer lock; every other record goes back to the driver with
// its target set (or cleared), and the driver stores the link with the row. An unchanged copy that
// came only to have its link checked, and whose row already names the original found, does not
// go back: there is nothing to store.
//
// No file is read unless another file of its size exists. Fingerprints come through `cache`, so
// an unchanged file is not read again at the next scan; only a byte comparison proves a link, and
// each proved link is remembered in `verified` with both files' identities.
#pragma once

#include <vector>

#include "indexer/duplicates/fingerprint_cache.h"
#include "indexer/duplicates/verified_links.h"
#include "indexer/scan/scan_hooks.h"
#include "library/sqlite.h"

namespace kestil::duplicates {

// Fails with "scan cancelled" (the scan's cancel flag or a stopped pause gate), with the writer
// lock's poisoned text, or with a database error; links written before a failure stay.
indexer::ScanResult<indexer::DuplicatePassResult> link_scanned_duplicates(
    db::Connection& library, const std::vector<indexer::DuplicateGroup>& stored, std::vector<indexer::FolderJob> jobs,
    const indexer::StoredThisScan& stored_keys, const indexer::ScanControl& control, FingerprintCache& cache,
    VerifiedLinks& verified);

}  // namespace kestil::duplicates
