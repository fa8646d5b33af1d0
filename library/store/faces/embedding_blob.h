// The stored form of an embedding: its 32-bit floats as little-endian IEEE-754 binary32 values in
// index order, no header. A reader takes floor(length / 4) floats and ignores trailing bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "library/sqlite.h"

namespace kestil::store::faces {

std::vector<std::uint8_t> embedding_to_blob(std::span<const float> embedding);
std::vector<float> embedding_from_blob(std::span<const std::uint8_t> blob);

// The blob in column `col` of the current row, decoded without an intermediate copy; NULL or a
// blob shorter than 4 bytes gives no floats.
std::vector<float> embedding_column(const db::Statement& st, int col);
// Its length in bytes (the candidate search compares it with 4 x the embedding's length).
std::size_t blob_column_bytes(const db::Statement& st, int col);

}  // namespace kestil::store::faces
