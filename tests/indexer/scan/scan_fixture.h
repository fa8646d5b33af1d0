// A data directory with library.db and thumbs.db, a photo tree beside it, and helpers that write
// small JPEGs with EXIF, run scans and read rows back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "indexer/duplicates/scan_duplicate_service.h"
#include "indexer/scan/scan_entry.h"
#include "library/schema.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiff_builder.h"

namespace kestil::testing {

// Only the model and the capture date are written as tags, so there is no orientation to swap the
// sides and no embedded thumbnail.
inline std::vector<std::uint8_t> exif_jpeg(const std::string& date, const std::string& model, std::uint16_t w = 64,
                                           std::uint16_t h = 48) {
    using media::Ifd;
    TiffBuilder b;
    b.ascii(Ifd::primary, 0x0110, model);
    b.ascii(Ifd::exif, 0x9003, date);
    return TiffBuilder::jpeg_with_exif(b.build(), w, h);
}

class ScanFixture {
public:
    // Both databases are opened once with local handles, and a failure throws, so no test starts
    // on a half-built fixture. The inputs then describe a scan of the whole tree, which tests may
    // adjust before calling scan().
    ScanFixture() : paths_(data_paths(data_.path())), root_(tree_.path() + "/Photos") {
        std::filesystem::create_directories(root_);
        auto lib = db::open_library_db(paths_.library_db);
        if (!lib) throw std::runtime_error(lib.error().display());
        auto thumbs = db::open_thumb_cache_db(paths_.thumbs_db);
        if (!thumbs) throw std::runtime_error(thumbs.error().display());
        inputs_.directory = root_;
        inputs_.roots = {roots::RootSetting{root_, roots::RootPolicy::Always}};
        // A test that scans files with other extensions has to extend this list through inputs()
        // first.
        inputs_.options.enabled_extensions = {"jpg", "jpeg", "png", "mp4"};
        hooks_.duplicates = duplicates::default_scan_duplicate_service();  // as the application's scans
    }

    const std::string& root() const { return root_; }
    const DataPaths& paths() const { return paths_; }
    // This and the three accessors below return mutable references. Changes stay in the fixture
    // and apply to every later scan, not just the next one.
    indexer::ScanInputs& inputs() { return inputs_; }
    indexer::ScanHooks& hooks() { return hooks_; }
    indexer::ScanSeams& seams() { return seams_; }
    indexer::ScanControl& control() { return control_; }

    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    // Writes a JPEG with a capture date and camera model; the mtime is set so tests control it.
    void write_photo(const std::string& rel, const std::string& date = "2021:05:06 07:08:09",
                     const std::string& model = "Cam", std::int64_t mtime = 1600000000) {
        write_bytes(rel, exif_jpeg(date, model), mtime);
    }
    // Creates missing parent folders, so rel may be nested. An existing file is overwritten.
    void write_bytes(const std::string& rel, const std::vector<std::uint8_t>& bytes, std::int64_t mtime = 1600000000) {
        const std::string p = path(rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        // Must come after the write: the temporary stream is closed by then, and a later flush
        // would replace the chosen time with the current one.
        set_mtime(rel, mtime);
    }
    // Unlike write_bytes, this leaves the modification time at the moment of writing, so call
    // set_mtime afterwards if the test depends on it.
    void write_text(const std::string& rel, const std::string& text) {
        const std::string p = path(rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    // Sets access and modification time to the same whole second, with no nanosecond part.
    void set_mtime(const std::string& rel, std::int64_t seconds) {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        utimensat(AT_FDCWD, path(rel).c_str(), times, 0);
    }

    // Assembles a new ScanRun from the fixture's current settings for each call. A given directory
    // replaces the one in this run only, so scan(path("2021")) leaves the next plain scan() on the
    // root.
    indexer::ScanResult<indexer::Stats> scan(std::optional<std::string> directory = std::nullopt) {
        indexer::ScanRun run;
        run.paths = paths_;
        run.inputs = inputs_;
        if (directory) run.inputs.directory = *directory;
        run.control = control_;
        run.hooks = hooks_;
        run.seams = seams_;
        return indexer::run_scan(run);
    }
    // Turns a failed scan into an exception that ends the test with the error text. Use scan()
    // where the failure itself is being tested.
    indexer::Stats scan_ok() {
        auto r = scan();
        if (!r) throw std::runtime_error("scan failed: " + r.error().display());
        return *r;
    }

    // Returns a new connection owned by the caller. The helpers below each open their own and drop
    // it on return, so they read what is stored in the database rather than state held by the
    // scan.
    db::Connection open() const {
        auto c = db::open_library_db(paths_.library_db);
        if (!c) throw std::runtime_error(c.error().display());
        return std::move(c).value();
    }
    std::int64_t count(const std::string& sql) const {
        auto c = open();
        auto v = c.query_int(sql);
        if (!v) throw std::runtime_error(v.error().message + " in " + sql);
        return *v;
    }
    std::int64_t thumbs_count(const std::string& sql) const {
        auto c = db::open_thumb_cache_db(paths_.thumbs_db);
        auto v = c->query_int(sql);
        if (!v) throw std::runtime_error(v.error().message);
        return *v;
    }
    // The connection ends with the call, so a transaction cannot be spread over two calls; put all
    // its statements in one string.
    void exec(const std::string& sql) const {
        auto c = open();
        if (auto r = c.exec(sql); !r) throw std::runtime_error(r.error().message);
    }
    // The id of the media row of `rel` (relative to the root), or -1.
    std::int64_t media_id(const std::string& rel) const {
        const std::string full = path(rel);
        // Splits at the last slash, as folder and file name are stored apart: "2021/a.jpg" becomes
        // the root plus "/2021", and "a.jpg". A slash is always found because path() inserts one.
        const auto slash = full.rfind('/');
        auto c = open();
        auto st = c.prepare(
            "SELECT m.id FROM media m JOIN folder f ON f.id = m.folder_id WHERE f.path = ?1 AND m.filename = ?2");
        st->bind(1, full.substr(0, slash)).bind(2, full.substr(slash + 1));
        auto step = st->step();
        return *step == db::Step::Row ? st->column_int(0) : -1;
    }

private:
    // Order matters: members are initialised as declared, and paths_ and root_ are built from
    // these two directories. Being separate, they keep the databases outside the scanned tree.
    // They are also destroyed last, after the members that refer to their paths.
    TempDir data_;
    TempDir tree_;
    DataPaths paths_;
    std::string root_;
    indexer::ScanInputs inputs_;
    indexer::ScanHooks hooks_;
    indexer::ScanSeams seams_;
    indexer::ScanControl control_;
};

}  // namespace kestil::testing
