// Opening the thumbnail read pool.
#include "library/thumb_read_pool.h"

#include "library/db.h"

namespace kestil::db {

std::shared_ptr<ThumbReadPool> open_thumb_read_pool(const std::string& thumbs_db) {
    auto pool = std::make_shared<ThumbReadPool>();
    for (int attempt = 0; attempt < kThumbReadAttempts; ++attempt) {
        auto conn = open_read_only(thumbs_db);
        // A failed open adds nothing, so the pool may be short or even empty, but the returned
        // pointer itself is not null.
        if (conn) pool->connections.push_back(std::make_unique<PoisonMutex<Connection>>(std::move(conn).value()));
    }
    return pool;
}

}  // namespace kestil::db
