// The scan's duplicate service and the process-wide fingerprint cache.
#include "indexer/duplicates/scan_duplicate_service.h"

#include "library/store/duplicates/duplicate_links.h"
#include "indexer/duplicates/scan_links.h"
#include "indexer/duplicates/unchanged_links.h"

namespace kestil::duplicates {

std::shared_ptr<FingerprintCache> process_fingerprint_cache() {
    // A function-local static is built once even when several threads make the first call
    // together.
    static const std::shared_ptr<FingerprintCache> cache = std::make_shared<MemoryFingerprintCache>();
    return cache;
}

// A null argument selects the process-wide object. `verified_` is a plain pointer that this class
// never frees, so a caller's own VerifiedLinks must outlive the service.
ScanDuplicateService::ScanDuplicateService(std::shared_ptr<FingerprintCache> cache, VerifiedLinks* verified)
    : cache_(cache ? std::move(cache) : process_fingerprint_cache()),
      verified_(verified ? verified : &process_verified_links()) {}

indexer::ScanResult<indexer::DuplicatePassResult> ScanDuplicateService::detect_duplicates(
    db::Connection& library, const std::vector<indexer::DuplicateGroup>& groups, std::vector<indexer::FolderJob> jobs,
    const indexer::StoredThisScan& stored_this_scan, const indexer::ScanControl& control) {
    // Links proved by this pass go into the same `verified_` that unchanged_link_check reads from.
    return link_scanned_duplicates(library, groups, std::move(jobs), stored_this_scan, control, *cache_, *verified_);
}

Status ScanDuplicateService::maintain_duplicate_links(db::Connection& library) {
    auto r = store::duplicates::maintain_duplicate_links(library);
    if (!r) return err(r.error().message);
    return {};
}

indexer::LinkStandsCheck ScanDuplicateService::unchanged_link_check(db::Connection& library) {
    // The namespace must be spelled out: inside the class the bare name finds this one-argument
    // member and hides the free function.
    return duplicates::unchanged_link_check(library, *verified_);
}

// All callers share one instance. It is given no VerifiedLinks, so it uses the process's record
// along with the process's cache.
std::shared_ptr<indexer::DuplicateService> default_scan_duplicate_service() {
    static const std::shared_ptr<indexer::DuplicateService> service =
        std::make_shared<ScanDuplicateService>(process_fingerprint_cache());
    return service;
}

}  // namespace kestil::duplicates
