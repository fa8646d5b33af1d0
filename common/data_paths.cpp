/*
 * Builds the paths of the database, roots and export record entries by joining fixed names to the
 * data directory.
 */
#include "common/data_paths.h"

#include "common/path_key.h"

namespace kestil {

DataPaths data_paths(std::string_view data_dir) {
    return DataPaths{join_path(data_dir, "library.db"), join_path(data_dir, "thumbs.db"),
                     join_path(data_dir, "roots.json"), join_path(data_dir, "export-records")};
}

}  // namespace kestil
