// The files of the data directory, named once for every area that opens one of them.
#pragma once

#include <string>
#include <string_view>

namespace kestil {

struct DataPaths {
    std::string library_db;
    std::string thumbs_db;
    std::string roots_json;
    // One record per export under way, naming the folder it writes into (edit/export).
    std::string export_records;
};

DataPaths data_paths(std::string_view data_dir);

}  // namespace kestil
