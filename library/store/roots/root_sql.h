// The statement texts of table root.
#pragma once

namespace kestil::store::roots::sql {

inline constexpr const char* kDeleteAllRoots = "DELETE FROM root";
inline constexpr const char* kInsertRoot = "INSERT INTO root(path, policy) VALUES (?1, ?2)";
inline constexpr const char* kRootsInOrder = "SELECT path, policy FROM root ORDER BY id";

}  // namespace kestil::store::roots::sql
