/*
 * Checks what the openers of the library and thumbnail databases leave on disk: version, journal
 * mode, table shape, migrated rows and refused files. Older files are made by running only the
 * first steps of a migration list, then opened the normal way and compared with a fresh file.
 * Set-up and after-the-fact checks often use a plain Connection::open, which runs no migrations
 * and so shows the file as it is. Later tests try the schema's constraints and cascades through
 * SQL. The last ones run the process-wide writer lock under threads, then poison it in a child
 * process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "library/db.h"
#include "library/schema.h"
#include "tests/support/temp_dir.h"

using namespace kestil;
using namespace kestil::db;
using kestil::testing::TempDir;

namespace {

// Tables, columns in order and indexes: the shape two migrated files must share.
std::string schema_shape(Connection& c) {
    std::string out;
    // Sorting by type and name makes the result independent of the order in which the migrations
    // created things.
    auto st = c.prepare("SELECT type, name, tbl_name FROM sqlite_master ORDER BY type, name");
    while (*st->step() == Step::Row) {
        out += st->column_text(0) + " " + st->column_text(1) + " on " + st->column_text(2) + "\n";
        if (st->column_text(0) == "table") {
            auto cols = c.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)");
            cols->bind(1, st->column_text(1));
            // Rows come in the table's column order and are not sorted, so two files with the same
            // columns in a different order give different strings.
            while (*cols->step() == Step::Row)
                out += "  " + cols->column_text(0) + " " + cols->column_text(1) + " " + cols->column_text(2) + " " +
                       cols->column_text(3) + " " + cols->column_text(4) + "\n";
        }
    }
    return out;
}

// A file at an older version, made by the first `version` steps of `steps`.
void make_at_version(const std::string& path, const MigrationList& steps, std::size_t version) {
    // The version is the number of steps applied: 4 copies steps 1 to 4. The cast is there because
    // iterator arithmetic is signed.
    MigrationList prefix(steps.begin(), steps.begin() + static_cast<long>(version));
    auto c = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // In a helper, ASSERT returns from the helper only; the calling test carries on.
    ASSERT_TRUE(c.ok());
    // For version 0 no step is run and the migration call is skipped altogether.
    if (version > 0) {
        ASSERT_TRUE(migrate_to_latest(*c, prefix).ok());
    }
}

std::int64_t user_version(Connection& c) { return *c.query_int("PRAGMA user_version"); }

}  // namespace

TEST(DataPaths, JoinsWithOneSeparator) {
    // With and without a trailing slash the joined paths must be the same, with no doubled
    // separator.
    for (const char* dir : {"/data/lib", "/data/lib/"}) {
        auto p = data_paths(dir);
        EXPECT_EQ(p.library_db, "/data/lib/library.db");
        EXPECT_EQ(p.thumbs_db, "/data/lib/thumbs.db");
        EXPECT_EQ(p.roots_json, "/data/lib/roots.json");
    }
}

TEST(Openers, NewFilesAreCreatedInWalAtLatestVersion) {
    TempDir dir;
    auto lib = open_library_db(dir.file("library.db"));
    ASSERT_TRUE(lib.ok()) << lib.error().display();
    // A literal on purpose of the check: a new library migration changes this number, here and in
    // the test of older versions. The thumbnail file's 6 below works the same way.
    EXPECT_EQ(user_version(*lib), 15);
    auto st = lib->prepare("PRAGMA journal_mode");
    ASSERT_EQ(*st->step(), Step::Row);
    EXPECT_EQ(st->column_text(0), "wal");
    auto thumbs = open_thumb_cache_db(dir.file("thumbs.db"));
    ASSERT_TRUE(thumbs.ok());
    EXPECT_EQ(user_version(*thumbs), 6);
}

TEST(Openers, EveryOlderLibraryVersionMigratesToTheSameSchema) {
    TempDir dir;
    auto fresh = open_library_db(dir.file("fresh.db"));
    ASSERT_TRUE(fresh.ok());
    const std::string expected = schema_shape(*fresh);
    // Starts at one applied step and stops one short of the latest, which the fresh file already
    // stands for. With 15 steps that is versions 1 to 14.
    for (std::size_t v = 1; v < library_migrations().size(); ++v) {
        const auto path = dir.file("v" + std::to_string(v) + ".db");
        make_at_version(path, library_migrations(), v);
        auto c = open_library_db(path);
        ASSERT_TRUE(c.ok()) << "version " << v << ": " << c.error().display();
        EXPECT_EQ(user_version(*c), 15);
        // Compared with a file built from nothing, so a step that gives upgraded files another
        // column order or misses an index shows up with the version it started from.
        EXPECT_EQ(schema_shape(*c), expected) << "from version " << v;
    }
}

TEST(Openers, EveryOlderThumbVersionMigratesToTheSameSchema) {
    TempDir dir;
    auto fresh = open_thumb_cache_db(dir.file("fresh.db"));
    ASSERT_TRUE(fresh.ok());
    const std::string expected = schema_shape(*fresh);
    // With six steps this covers versions 1 to 5.
    for (std::size_t v = 1; v < thumb_cache_migrations().size(); ++v) {
        const auto path = dir.file("t" + std::to_string(v) + ".db");
        make_at_version(path, thumb_cache_migrations(), v);
        auto c = open_thumb_cache_db(path);
        ASSERT_TRUE(c.ok());
        EXPECT_EQ(schema_shape(*c), expected) << "from version " << v;
    }
}

TEST(Openers, SpriteRowsFromBeforeStepFiveReadNullDuration) {
    TempDir dir;
    const auto path = dir.file("thumbs.db");
    // Four steps give a sprite table from before the duration was stored, so the insert below
    // names only the older columns.
    make_at_version(path, thumb_cache_migrations(), 4);
    {
        // The inner scope closes this connection before the opener migrates the file.
        auto c = Connection::open(path, SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(c->exec("INSERT INTO sprite(media_id, data) VALUES (1, x'00')").ok());
    }
    auto c = open_thumb_cache_db(path);
    ASSERT_TRUE(c.ok());
    auto st = c->prepare("SELECT sample_duration_ms FROM sprite WHERE media_id = 1");
    ASSERT_EQ(*st->step(), Step::Row);
    // An old row has no known duration, and it must read as NULL rather than as a 0 that looks
    // measured.
    EXPECT_TRUE(st->is_null(0));
}

TEST(Openers, RatingBackfillFromStars) {
    TempDir dir;
    const auto path = dir.file("library.db");
    // The rows are written at version 12 without a rating, so the ratings read at the end can only
    // come from the later steps.
    make_at_version(path, library_migrations(), 12);
    {
        auto c = Connection::open(path, SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(c->exec("INSERT INTO folder(id, path, name, sort_key) VALUES (1, '/p', 'p', 'k');"
                            "INSERT INTO media(id, folder_id, filename, kind, size, mtime, width, height, star)"
                            " VALUES (1, 1, 'a.jpg', 0, 1, 1, 1, 1, 1), (2, 1, 'b.jpg', 0, 1, 1, 1, 1, 0);")
                        .ok());
    }
    auto c = open_library_db(path);
    ASSERT_TRUE(c.ok());
    auto st = c->prepare("SELECT id, star, rating FROM media ORDER BY id");
    ASSERT_EQ(*st->step(), Step::Row);
    // Item 1 has star 1 and must get rating 1; item 2 has star 0 and must get rating 0.
    EXPECT_EQ(st->column_int(1), 1);
    EXPECT_EQ(st->column_int(2), 1);
    ASSERT_EQ(*st->step(), Step::Row);
    EXPECT_EQ(st->column_int(1), 0);
    EXPECT_EQ(st->column_int(2), 0);
}

TEST(Openers, NewerDatabaseIsRefusedAndUntouched) {
    TempDir dir;
    const auto path = dir.file("library.db");
    {
        auto c = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        // One more than the number of known steps, so this stays a future version when migrations
        // are added.
        const auto future = std::to_string(library_migrations().size() + 1);
        ASSERT_TRUE(c->exec("CREATE TABLE future(x); PRAGMA user_version = " + future + ";").ok());
    }
    auto c = open_library_db(path);
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(c.error().is_migration());
    EXPECT_NE(c.error().display().find("migration number that is too high"), std::string::npos);
    // Read through a plain read-only connection. The version must still be the future one and the
    // media table absent, which shows that no step ran before the refusal.
    auto raw = Connection::open(path, SQLITE_OPEN_READONLY);
    EXPECT_EQ(user_version(*raw), static_cast<std::int64_t>(library_migrations().size() + 1));
    EXPECT_EQ(*raw->query_int("SELECT count(*) FROM sqlite_master WHERE name = 'media'"), 0);
}

TEST(Openers, FailedStepLeavesFileAtOldVersionAndRetries) {
    TempDir dir;
    const auto path = dir.file("library.db");
    // At version 4 the opener has step 5 to run before it reaches step 6, so the failure comes in
    // the middle of the work.
    make_at_version(path, library_migrations(), 4);
    {
        // Step 6 will fail: its column already exists.
        auto c = Connection::open(path, SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(c->exec("ALTER TABLE media ADD COLUMN edit TEXT;").ok());
    }
    auto c = open_library_db(path);
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(c.error().is_migration());
    // The error quotes the statement that failed, which tells a maintainer which step to look at.
    EXPECT_NE(c.error().display().find("error while executing query 'ALTER TABLE media ADD COLUMN edit TEXT;'"),
              std::string::npos)
        << c.error().display();
    auto raw = Connection::open(path, SQLITE_OPEN_READONLY);
    // Still 4 and not 5: the pending steps succeed or fail together, so a step that ran is not
    // recorded alone.
    EXPECT_EQ(user_version(*raw), 4);
    // Step 5 ran before the failing step and was rolled back with it.
    EXPECT_EQ(*raw->query_int("SELECT count(*) FROM pragma_table_info('media') WHERE name = 'rotate'"), 0);
}

TEST(Openers, UpToDateOpenWritesNothing) {
    TempDir dir;
    const auto path = dir.file("library.db");
    ASSERT_TRUE(open_library_db(path).ok());
    auto before = Connection::open(path, SQLITE_OPEN_READONLY);
    auto data_version = [&] { return *before->query_int("PRAGMA data_version"); };
    const auto v0 = data_version();
    // The file is already at the latest version, so this open must commit nothing, not even the
    // same version number again.
    ASSERT_TRUE(open_library_db(path).ok());
    EXPECT_EQ(data_version(), v0);
}

TEST(Openers, ReadOnlyNeverCreates) {
    TempDir dir;
    // The directory exists, so nothing but the opener's own mode keeps the file from being
    // created.
    auto c = open_read_only(dir.file("missing.db"));
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(c.error().is_sqlite());
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing.db")));
}

TEST(Openers, UriLikePathIsAPlainFileName) {
    TempDir dir;
    // The name must begin with "file:" to look like a URI, which an absolute path would not, so
    // the test moves into the directory and uses a relative name.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto c = open_library_db("file:evil.db?mode=memory");
    // Restored before the first ASSERT, which could return early and leave the whole process in
    // the temporary directory.
    std::filesystem::current_path(old);
    ASSERT_TRUE(c.ok());
    // Read as a URI, the name would open a database in memory and no such file would appear.
    EXPECT_TRUE(std::filesystem::exists(dir.file("file:evil.db?mode=memory")));
}

TEST(Openers, ForeignFileIsReportedAndLeftAlone) {
    TempDir dir;
    const auto path = dir.file("library.db");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fputs("this is not a database, just some text that is long enough to look like a header", f);
        std::fclose(f);
    }
    // Taken before the open, so the comparison at the end shows whether the failed open grew or
    // emptied the file.
    const auto size = std::filesystem::file_size(path);
    auto c = open_library_db(path);
    ASSERT_FALSE(c.ok());
    EXPECT_TRUE(c.error().is_sqlite());
    EXPECT_EQ(std::filesystem::file_size(path), size);
}

TEST(Schema, ConstraintsAndCascades) {
    TempDir dir;
    auto c = open_library_db(dir.file("library.db"));
    ASSERT_TRUE(c.ok());
    // Parents go in before the rows that refer to them. The tags 'x' and 'X' are both accepted, so
    // tag uniqueness depends on case.
    ASSERT_TRUE(c->exec("INSERT INTO folder(id, path, name, sort_key) VALUES (1, '/p', 'p', 'k');"
                        "INSERT INTO media(id, folder_id, filename, kind, size, mtime, width, height)"
                        " VALUES (1, 1, 'a.jpg', 0, 1, 1, 1, 1), (2, 1, 'b.jpg', 0, 1, 1, 1, 1);"
                        "UPDATE media SET duplicate_of = 1 WHERE id = 2;"
                        "INSERT INTO tag VALUES (1, 'x'), (1, 'X');"
                        "INSERT INTO edit_history VALUES (1, NULL, '[]', '[]');"
                        "INSERT INTO person(id, person_key) VALUES (1, 'p1');"
                        "INSERT INTO face(media_id, person_id, x, y, w, h, embedding) VALUES (1, 1, 0, 0, 1, 1, x'00');"
                        "INSERT INTO face_scan VALUES (1, 1, 1, 1, 1);"
                        "INSERT INTO auto_tag(media_id, concept_id, score) VALUES (1, 'cat', 0.5);")
                    .ok());
    struct Refused { const char* sql; };
    // Each statement breaks one rule: ratings 6 and -1 are out of range, the tag repeats an
    // existing pair, two scan rows and one tag status hold values that are not allowed, and the
    // folder still has media.
    const Refused refused[] = {
        {"UPDATE media SET rating = 6 WHERE id = 1"},
        {"UPDATE media SET rating = -1 WHERE id = 1"},
        {"INSERT INTO tag VALUES (1, 'x')"},
        {"INSERT INTO auto_tag_scan VALUES (1, 1, 1, 'm', 1, 'complete', 'oops', NULL)"},
        {"INSERT INTO auto_tag_scan VALUES (1, 1, 1, 'm', 1, 'pending', NULL, NULL)"},
        {"INSERT INTO auto_tag(media_id, concept_id, score, status) VALUES (1, 'dog', 1, 'maybe')"},
        {"DELETE FROM folder WHERE id = 1"},
    };
    for (const auto& r : refused) EXPECT_FALSE(c->exec(r.sql).ok()) << r.sql;
    // The same leading values as the two refused scans, now with 'error' and NULLs, are accepted.
    // So those two failed because of their last columns, and this row also gives the cascade check
    // below something to delete.
    EXPECT_TRUE(c->exec("INSERT INTO auto_tag_scan VALUES (1, 1, 1, 'm', 1, 'error', NULL, NULL)").ok());
    // The set-up insert named no status, so this row shows the column's default.
    EXPECT_EQ(*c->query_int("SELECT count(*) FROM auto_tag WHERE status = 'suggested'"), 1);

    ASSERT_TRUE(c->exec("DELETE FROM media WHERE id = 1").ok());
    // Each of these tables held a row for item 1 until the delete, so a count of 0 is the work of
    // the cascade. A table name cannot be bound, hence the concatenation.
    for (const char* t : {"tag", "edit_history", "face", "face_scan", "auto_tag", "auto_tag_scan"})
        EXPECT_EQ(*c->query_int(std::string("SELECT count(*) FROM ") + t), 0) << t;
    // The duplicate survives the deletion of its original and only loses the reference.
    EXPECT_EQ(*c->query_int("SELECT count(*) FROM media WHERE id = 2 AND duplicate_of IS NULL"), 1);

    // Face ids are never reused.
    ASSERT_TRUE(c->exec("INSERT INTO face(media_id, x, y, w, h, embedding) VALUES (2, 0, 0, 1, 1, x'00')").ok());
    // The only face so far had id 1 and went with its media item. Plain rowid assignment would
    // give 1 again in the empty table.
    EXPECT_EQ(c->last_insert_rowid(), 2);
}

TEST(WriterLock, SerialisesWritersAndConcurrentMigration) {
    TempDir dir;
    const auto path = dir.file("library.db");
    // Counts the threads between taking and releasing the guard; most keeps the highest count
    // seen.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            // The file does not exist yet, so eight threads race to create and migrate it, and
            // each must end with a usable connection.
            auto c = open_library_db(path);
            if (!c) {
                ++failures;
                return;
            }
            for (int i = 0; i < 20; ++i) {
                // Held to the end of the iteration, so it covers the insert and the decrement of
                // inside.
                auto g = lock_library_writer();
                int now = ++inside;
                int m = most.load();
                // Raises most to now unless it is already as high. A failed exchange reloads m, so
                // if this thread has 2 and another has just stored 3, the loop ends without
                // lowering it.
                while (now > m && !most.compare_exchange_weak(m, now)) {
                }
                // All threads insert the same 20 paths, so repeats are expected and ignored; only
                // real errors count as failures.
                if (!c->exec("INSERT OR IGNORE INTO root(path) VALUES ('/r" + std::to_string(i) + "')").ok()) ++failures;
                --inside;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // A value of 2 or more would mean that two threads were inside the lock together.
    EXPECT_EQ(most.load(), 1);
}

// Runs in its own process: the poisoned mark lasts for the rest of the process.
TEST(WriterLockDeathTest, PoisonedLockFailsWritersButNotReaders) {
    TempDir dir;
    const auto path = dir.file("library.db");
    // Made before the lock is poisoned, so the reader in the child has a finished database to
    // open.
    ASSERT_TRUE(open_library_db(path).ok());
    // EXPECT_EXIT runs the block in a child process, and only the exit code comes back, so the
    // three results are folded into 0 or 1. The opener's message says "was poisoned" and the
    // store's "is poisoned"; the two texts are checked separately and must not be merged.
    EXPECT_EXIT(
        {
            try {
                // The guard is destroyed while the exception unwinds, and that is what poisons the
                // lock. Taking the lock later still returns a guard, whose poisoned() tells the
                // caller.
                auto g = lock_library_writer();
                throw std::runtime_error("writer failed");
            } catch (const std::runtime_error&) {
            }
            auto w = open_library_db(path);
            bool opener_ok = !w.ok() && w.error().is_writer_lock_poisoned() &&
                             w.error().display() == "library database writer lock was poisoned" &&
                             w.error().debug() == "WriterLockPoisoned";
            auto g = lock_library_writer();
            bool store_ok = g.poisoned() && writer_lock_poisoned_error(std::move(g)) ==
                                                "library database writer lock is poisoned";
            bool reader_ok = open_read_only(path).ok();
            std::exit(opener_ok && store_ok && reader_ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
