// Checking the export folder before anything is written.
#include "edit/export/export_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"

namespace kestil::edit {

Status check_export_folder(std::string_view dir) {
    const std::string path(dir);
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return err("export folder must be an absolute path: " + path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return err("export folder does not exist: " + path + ": " + platform::os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return err("export folder is not a directory: " + path);
    return {};
}

}  // namespace kestil::edit
