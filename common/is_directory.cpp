// The one stat test for "is a directory".
#include "common/is_directory.h"

#include <sys/stat.h>

namespace kestil {

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace kestil
