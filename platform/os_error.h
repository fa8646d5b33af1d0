// Operating-system error texts in one form: the strerror text and the number.
#pragma once

#include <string>

namespace kestil::platform {

// "No such file or directory (os error 2)"
std::string os_error_text(int errnum);

// The same for a reader of the process locale: in Japanese "ファイルまたはフォルダーがありません
// （OS エラー 2）", and the text above in English. For the errors the catalogue has no words
// for, the Japanese text says "system error" and keeps the number. For reasons a user reads;
// logs and the texts other programs parse keep os_error_text.
std::string local_os_error_text(int errnum);

}  // namespace kestil::platform
