// STAND-IN until the scanning subsystem lands: a one-time scan journal that reads and
// writes nothing (no one-time scan can run in this build), with root keys made by
// trimming trailing separators. The scanning subsystem replaces this file with its
// once-scans.json reader and writer and canonical_root_key.
#pragma once

#include <memory>

#include "app/services/scan_services.h"

namespace kestil::app {

std::shared_ptr<OnceScanJournalStore> make_standin_journal_store();

}  // namespace kestil::app
