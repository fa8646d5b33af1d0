// The luma weights for red, green and blue, wherever a colour is turned into a grey value.
#pragma once

#include "edit/model/edit.h"

namespace kestil::edit {

inline constexpr Rgb kLuma{0.299, 0.587, 0.114};

}  // namespace kestil::edit
