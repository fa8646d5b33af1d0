// Opening the thumbnail read pool.
#include "app/start/thumb_read_pool.h"

#include "library/db.h"

namespace kestil::app {

// Makes kThumbReadAttempts tries to open a read-only connection and keeps those that succeed, so
// the pool may be smaller or even empty; readers must allow for that.
std::shared_ptr<ThumbReadPool> open_thumb_read_pool(const std::string& thumbs_db) {
    auto pool = std::make_shared<ThumbReadPool>();
    for (int attempt = 0; attempt < kThumbReadAttempts; ++attempt) {
        auto conn = db::open_read_only(thumbs_db);
        if (conn) pool->connections.push_back(std::make_unique<PoisonMutex<db::Connection>>(std::move(conn).value()));
    }
    return pool;
}

}  // namespace kestil::app
