// Whether a copy's link stands without a new comparison: a copy the scan finds unchanged is left
// alone while the pass has proved its link in this run with both files as they are now (same
// identities, verified_links.h) and the original is still an original of a managed folder whose
// row is current. Otherwise the copy goes to the pass and is compared again, as before.
#pragma once

#include "indexer/duplicates/verified_links.h"
#include "indexer/scan/scan_hooks.h"
#include "library/sqlite.h"

namespace kestil::duplicates {

// The check for one scan over `library`, each original looked up and examined once. A lookup that
// fails counts as a link that does not stand: the copy is then compared again, and the comparison
// reports what it meets.
indexer::LinkStandsCheck unchanged_link_check(db::Connection& library, const VerifiedLinks& verified);

}  // namespace kestil::duplicates
