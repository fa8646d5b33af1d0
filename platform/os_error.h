// Operating-system error texts in one form: the strerror text and the number.
#pragma once

#include <string>

namespace kestil::platform {

// "No such file or directory (os error 2)"
std::string os_error_text(int errnum);

}  // namespace kestil::platform
