// The library's folders and files below a root, read to tell a root that still shows its file
// system from the empty mount point an unmounted drive leaves behind.
#pragma once

#include <functional>
#include <string>

#include "library/sqlite.h"

namespace kestil::store::duplicates {

// Both walks run on one connection; their statements are kept until the object goes.
class RootListing {
public:
    explicit RootListing(db::Connection& conn) : conn_(&conn) {}

    // Hands `hit` the path of each folder whose path begins with `prefix`
    // (sql::folders_with_prefix) until it returns true; whether one did.
    db::SqlResult<bool> any_folder_with_prefix(const std::string& prefix,
                                               const std::function<bool(const std::string&)>& hit);
    // Hands `hit` the name of each file of the folder whose path is `folder`
    // (sql::filenames_in_folder) until it returns true; whether one did.
    db::SqlResult<bool> any_file_in_folder(const std::string& folder,
                                           const std::function<bool(const std::string&)>& hit);

private:
    db::Connection* conn_;
    db::Statement folders_, files_;
};

}  // namespace kestil::store::duplicates
