// Statement texts about a connection itself rather than a table.
#pragma once

namespace kestil::store::connection::sql {

inline constexpr const char* kDataVersion = "PRAGMA data_version";
inline constexpr const char* kScanWriterPragmas = "PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 0";

}  // namespace kestil::store::connection::sql
