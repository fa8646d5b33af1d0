// Whether two stored edit texts (column `edit` of a media row, `cur` of its history, or NULL for
// the default edit) hold the same edit. The same bytes always match; otherwise two texts that both
// read as records match when the records are equal. Texts reach column `edit` from two writers that
// print the same record differently: the edit writers print the stored form ("fill":1.0), the scan's
// sidecar import prints the sidecar's object as it stands ("fill":1, unknown members kept), and the
// import must not normalise. Comparing bytes alone would drop a history or a cached render whenever
// a sidecar written elsewhere is read back.
#pragma once

#include <optional>
#include <string>

namespace kestil::edit {

bool same_stored_edit(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The stored form of the edit a text reads as; none when it cannot be read.
std::optional<std::string> canonical_stored_edit(const std::string& text);

}  // namespace kestil::edit
