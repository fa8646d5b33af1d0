// Read-only thumbs.db connections opened once at start and shared by every thumbnail
// request, so a request never pays for opening the database.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/poison_mutex.h"
#include "library/sqlite.h"

namespace kestil::db {

inline constexpr int kThumbReadAttempts = 8;

struct ThumbReadPool {
    // 0 to 8 connections, each used under its own lock, in the order opened.
    std::vector<std::unique_ptr<PoisonMutex<Connection>>> connections;
    // Turn counter: each request takes the value and adds 1.
    std::atomic<std::uint64_t> next{0};
};

// Exactly eight open attempts; each failure is dropped and uses up an attempt.
std::shared_ptr<ThumbReadPool> open_thumb_read_pool(const std::string& thumbs_db);

}  // namespace kestil::db
