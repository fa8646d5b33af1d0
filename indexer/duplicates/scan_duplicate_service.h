// The duplicate service the scan calls: the scan-time pass and the link upkeep, over a fingerprint
// cache. The process keeps one cache for all scans and reviews, so the fingerprints of unchanged
// files (same device, inode, size and mtime) are read from disk once per run of the program.
#pragma once

#include <memory>

#include "indexer/duplicates/fingerprint_cache.h"
#include "indexer/duplicates/verified_links.h"
#include "indexer/scan/scan_hooks.h"

namespace kestil::duplicates {

// The process-wide cache, made on first use.
std::shared_ptr<FingerprintCache> process_fingerprint_cache();

class ScanDuplicateService final : public indexer::DuplicateService {
public:
    // The links proved are remembered in `verified` (the process's by default).
    explicit ScanDuplicateService(std::shared_ptr<FingerprintCache> cache, VerifiedLinks* verified = nullptr);

    indexer::ScanResult<indexer::DuplicatePassResult> detect_duplicates(
        db::Connection& library, const std::vector<indexer::DuplicateGroup>& groups,
        std::vector<indexer::FolderJob> jobs, const indexer::StoredThisScan& stored_this_scan,
        const indexer::ScanControl& control) override;
    Status maintain_duplicate_links(db::Connection& library) override;
    indexer::LinkStandsCheck unchanged_link_check(db::Connection& library) override;

private:
    std::shared_ptr<FingerprintCache> cache_;
    VerifiedLinks* verified_;
};

// A service over the process-wide cache, shared by every scan that is given none.
std::shared_ptr<indexer::DuplicateService> default_scan_duplicate_service();

}  // namespace kestil::duplicates
