// Process entry: chooses the data directory and brings both databases to the
// latest schema. The window and services start from here once they exist.
#include <cstdio>

#include "app/data_dir.h"
#include "library/db.h"
#include "library/schema.h"

int main() {
    using namespace kestil;
    auto dir = app::choose_data_dir();
    if (!dir) {
        std::fprintf(stderr, "[startup] %s\n", dir.error().c_str());
        return 101;
    }
    if (auto made = app::create_data_dir(*dir); !made) {
        std::fprintf(stderr, "[startup] %s\n", made.error().c_str());
        return 101;
    }
    const auto paths = db::data_paths(*dir);
    int code = 0;
    if (auto lib = db::open_library_db(paths.library_db); !lib) {
        std::fprintf(stderr, "[library] %s\n", lib.error().display().c_str());
        code = 101;
    }
    if (auto thumbs = db::open_thumb_cache_db(paths.thumbs_db); !thumbs) {
        std::fprintf(stderr, "[library] %s\n", thumbs.error().display().c_str());
        code = 101;
    }
    if (code == 0) std::fprintf(stderr, "[startup] data directory %s\n", dir->c_str());
    return code;
}
