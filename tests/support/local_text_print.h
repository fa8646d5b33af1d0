// How a LocalText shows in a test failure: its text in the process locale.
#pragma once

#include <ostream>

#include "library/local_text.h"

namespace kestil::i18n {

inline void PrintTo(const LocalText& text, std::ostream* os) { *os << '"' << text.text() << '"'; }

}  // namespace kestil::i18n
