// Brings an edit as the page or an analysis produced it into the form that is stored
// and rendered: numbers into their ranges, non-finite numbers replaced, optional parts
// that are degenerate or change nothing removed, list entries without extent dropped.
// Pure; cannot fail; normalising a normalised edit returns it unchanged.
//
// Only saving, the automatic adjustments and the preview tables normalise. Stored
// texts, history lists and effect-preview candidates are used as they are, so code
// that renders must not rely on these ranges for anything that could go out of bounds.
#pragma once

#include "edit/model/edit.h"

namespace kestil::edit {

Edit normalize_edit(Edit edit);

// v limited to lo..hi; `fallback` when v is NaN or infinite. A zero comes out as +0.
double clamp_or(double v, double lo, double hi, double fallback);

}  // namespace kestil::edit
