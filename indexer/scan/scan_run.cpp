// ScanRun's special members, where the store and the pool are complete types.
#include "indexer/scan/scan_run.h"

#include "indexer/scan/scan_pool.h"
#include "indexer/scan/scan_store.h"

namespace kestil::indexer {

ScanRun::ScanRun() = default;
ScanRun::~ScanRun() = default;
ScanRun::ScanRun(ScanRun&&) = default;
ScanRun& ScanRun::operator=(ScanRun&&) = default;

}  // namespace kestil::indexer
