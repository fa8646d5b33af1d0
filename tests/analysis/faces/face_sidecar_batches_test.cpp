// The face sidecar sync over several folders: a folder that cannot be written costs only its own
// photos, and the program's own writes are not imported back by the next scan (which would renumber
// the folder's faces), while a sidecar changed by someone else still is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "analysis/faces/people/face_sidecar_import.h"
#include "analysis/faces/people/face_sidecar_sync.h"
#include "analysis/faces/people/face_store.h"
#include "analysis/faces/people/face_update_lock.h"
#include "tests/analysis/faces/face_library.h"
#include "tests/analysis/faces/run_library.h"
#include "tests/userdata/sidecar/files.h"

namespace kestil::testing {
namespace {

struct FaceOnlyImports : indexer::SidecarSideImports {
    PoisonLock* face_update_lock() override { return &people::face_update_lock(); }
    Status import_faces(db::Connection& library, const indexer::FaceImport& entry) override {
        return people::import_sidecar_face_scan(library, entry);
    }
    Status import_auto_tags(db::Connection&, const indexer::AutoTagImport&) override { return {}; }
};

struct TwoFolders : ScanFixture {
    TwoFolders() {
        hooks().sidecar_imports = std::make_shared<FaceOnlyImports>();
        write_photo("a.jpg");
        write_photo("trip/b.jpg");
        write_photo("trip/c.jpg", "2021:05:07 07:08:09");
        scan_ok();
        auto conn = open();
        people::FaceStore store(conn);
        for (const char* rel : {"a.jpg", "trip/b.jpg", "trip/c.jpg"}) {
            auto file = store.face_media_path(media_id(rel));
            EXPECT_TRUE(store.save_face_scan(**file, std::vector{detected(at_angle(10))}, {}).ok());
        }
    }
    std::vector<std::int64_t> all() { return {media_id("a.jpg"), media_id("trip/b.jpg"), media_id("trip/c.jpg")}; }
    std::vector<std::int64_t> face_ids() {
        std::vector<std::int64_t> out;
        auto c = open();
        auto st = c.prepare("SELECT id FROM face ORDER BY id");
        while (*st->step() == db::Step::Row) out.push_back(st->column_int(0));
        return out;
    }
};

TEST(FaceSidecarBatches, AFolderThatCannotBeWrittenCostsOnlyItsOwnPhotos) {
    TwoFolders lib;
    std::filesystem::create_directory(sidecar_of(lib.root()));  // a directory where the root's sidecar belongs
    auto ids = lib.all();
    auto done = people::sync_face_sidecars(lib.paths().library_db, ids);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.unwritten, (std::vector<std::int64_t>{lib.media_id("a.jpg")}));
    EXPECT_NE(read_text(sidecar_of(lib.path("trip"))).find("c.jpg"), std::string::npos)
        << "the other folder is still written";

    std::filesystem::remove(sidecar_of(lib.root()));
    auto missing_db = people::sync_face_sidecars(lib.path("nowhere/library.db"), ids);
    EXPECT_FALSE(missing_db.ok());
    EXPECT_EQ(missing_db.unwritten, ids) << "nothing could be read: every photo stays unwritten";
}

TEST(FaceSidecarBatches, TheProgramsOwnWriteIsNotImportedBackButAnOutsideChangeIs) {
    TwoFolders lib;
    auto ids = lib.all();
    ASSERT_TRUE(people::sync_face_sidecar(lib.paths().library_db, ids).ok());
    const auto before = lib.face_ids();
    EXPECT_EQ(lib.scan_ok().sidecars, 0u) << "no folder imported again";
    EXPECT_EQ(lib.face_ids(), before) << "the rescan left the faces as they were";

    // Someone else edits the sidecar (c.jpg's face ignored there): the next scan imports it, and
    // the faces it describes keep their ids.
    const std::string path = sidecar_of(lib.path("trip"));
    auto doc = nlohmann::json::parse(read_text(path));
    doc["files"]["c.jpg"]["face_scan"]["faces"][0]["ignored"] = true;
    write_text(path, doc.dump());
    struct timespec later[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    EXPECT_EQ(lib.scan_ok().sidecars, 1u) << "the trip folder is imported";
    EXPECT_EQ(lib.face_ids(), before);
    EXPECT_EQ(lib.count("SELECT ignored FROM face WHERE media_id = " + std::to_string(lib.media_id("trip/c.jpg"))), 1);
    EXPECT_EQ(lib.count("SELECT ignored FROM face WHERE media_id = " + std::to_string(lib.media_id("trip/b.jpg"))), 0);
}

TEST(FaceSidecarBatches, ALibraryOutOfStepWithTheSidecarKeepsItsPendingImport) {
    TwoFolders lib;
    lib.exec("UPDATE folder SET sidecar_mtime=1");  // a change on disk the library has not imported yet
    ASSERT_TRUE(people::sync_face_sidecar(lib.paths().library_db, lib.all()).ok());
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM folder WHERE sidecar_mtime=1"),
              lib.count("SELECT COUNT(*) FROM folder")) << "no time recorded over a pending import";
}

}  // namespace
}  // namespace kestil::testing
