// A temporary library for the edit writers and readers: photo folders on disk, media rows in a
// migrated library.db, and readers of the rows and sidecars the writers change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/schema.h"
#include "media/imaging/jpeg_turbo.h"
#include "tests/support/temp_dir.h"
#include "userdata/sidecar/format.h"

namespace kestil::edit::testing {

// Builds a throwaway library in two temporary directories, one for the databases and one for the
// photo folders, and lets tests fill it, change it and read it back. The database helpers open a
// fresh connection per call, so they see committed data and hold no lock between calls. Rows and
// sidecars are read separately, which lets a test compare the two stores. A failed insert or a
// database that cannot be opened throws, so a broken setup does not pass for a wrong result.
class EditLibrary {
public:
    EditLibrary() : paths_(data_paths(data_.path())) {
        auto lib = db::open_library_db(paths_.library_db);
        if (!lib) throw std::runtime_error(lib.error().display());
        auto thumbs = db::open_thumb_cache_db(paths_.thumbs_db);
        if (!thumbs) throw std::runtime_error(thumbs.error().display());
    }

    const DataPaths& paths() const { return paths_; }
    std::string folder(const std::string& name) const { return tree_.file(name); }
    std::string sidecar(const std::string& folder_name) const {
        return sidecar::sidecar_path(folder(folder_name));
    }

    // A media row in folder `folder_name` (created on disk), managed unless told otherwise.
    std::int64_t add(const std::string& folder_name, const std::string& file, int kind = 0, bool managed = true) {
        std::filesystem::create_directories(folder(folder_name));
        auto conn = open();
        // OR IGNORE lets several files share a folder: the first call makes the row, and later
        // calls keep it as it is, including its managed flag. The path doubles as the sort key.
        auto f = conn.prepare("INSERT OR IGNORE INTO folder (path, name, sort_key, managed) VALUES (?1, ?2, ?1, ?3)");
        f->bind(1, folder(folder_name)).bind(2, folder_name).bind(3, managed ? 1 : 0);
        if (!f->run()) throw std::runtime_error("folder insert failed");
        // The folder id is looked up by path because an ignored insert yields no new row id. Size,
        // time and dimensions stay 0, as no photo file is written here.
        auto m = conn.prepare(
            "INSERT INTO media (folder_id, filename, kind, size, mtime, width, height) "
            "VALUES ((SELECT id FROM folder WHERE path = ?1), ?2, ?3, 0, 0, 0, 0)");
        m->bind(1, folder(folder_name)).bind(2, file).bind(3, kind);
        if (!m->run()) throw std::runtime_error("media insert failed");
        // SQLite keeps this id per connection, so it must be read from the one that did the
        // insert.
        return conn.last_insert_rowid();
    }

    // A photo file of `w` x `h` whose pixels come from `paint(x, y)` as a JPEG, with its row.
    template <class Paint>
    std::int64_t add_photo(const std::string& folder_name, const std::string& file, std::uint32_t w, std::uint32_t h,
                           Paint paint) {
        const std::int64_t id = add(folder_name, file);
        write_jpeg(folder(folder_name) + "/" + file, w, h, paint);
        // Replaces the zeros left by add. The file has to be written first, since its size is read
        // from disk; the mtime is a fixed number, not the file's own.
        exec("UPDATE media SET size = " + std::to_string(std::filesystem::file_size(folder(folder_name) + "/" + file)) +
             ", mtime = 1600000000, width = " + std::to_string(w) + ", height = " + std::to_string(h) +
             " WHERE id = " + std::to_string(id));
        return id;
    }

    template <class Paint>
    static std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h, Paint paint, int quality = 95) {
        // Widening w to size_t first keeps the product from overflowing 32 bits.
        imaging::RgbImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const auto rgb = paint(x, y);
                // Pixels lie row by row, three bytes each: with w = 4, the pixel at x = 1, y = 2
                // starts at byte (2 * 4 + 1) * 3 = 27.
                for (int k = 0; k < 3; ++k) image.pixels[(std::size_t{y} * w + x) * 3 + k] = rgb[k];
            }
        auto jpeg = imaging::encode_jpeg(image, quality);
        if (!jpeg) throw std::runtime_error(jpeg.error().text());
        return std::move(jpeg).value();
    }

    template <class Paint>
    static void write_jpeg(const std::string& path, std::uint32_t w, std::uint32_t h, Paint paint) {
        const auto bytes = jpeg_of(w, h, paint);
        // The temporary stream closes at the end of the statement, so add_photo can measure the
        // complete file straight afterwards.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    db::Connection open() const {
        auto c = db::open_library_db(paths_.library_db);
        if (!c) throw std::runtime_error(c.error().display());
        return std::move(c).value();
    }
    void exec(const std::string& sql) const {
        auto c = open();
        if (auto r = c.exec(sql); !r) throw std::runtime_error(r.error().message + " in " + sql);
    }
    // The first column of the first row as text; none for NULL or no row.
    std::optional<std::string> text(const std::string& sql) const {
        auto c = open();
        auto st = c.prepare(sql);
        if (!st) throw std::runtime_error(st.error().message + " in " + sql);
        auto step = st->step();
        // The order matters: a column may be read only when the step succeeded and gave a row. A
        // failed step also returns none, while a statement that cannot be prepared throws.
        if (!step || *step == db::Step::Done || st->is_null(0)) return std::nullopt;
        return st->column_text(0);
    }
    std::optional<std::string> media_edit(std::int64_t id) const {
        return text("SELECT edit FROM media WHERE id = " + std::to_string(id));
    }
    std::int64_t count(const std::string& sql) const {
        auto c = open();
        auto v = c.query_int(sql);
        if (!v) throw std::runtime_error(v.error().message + " in " + sql);
        return *v;
    }

    // The sidecar document, or null when the file is absent.
    nlohmann::json sidecar_doc(const std::string& folder_name) const {
        std::ifstream in(sidecar(folder_name));
        if (!in) return nullptr;
        return nlohmann::json::parse(in);
    }
    // The file's "edit" member, or null.
    nlohmann::json sidecar_edit(const std::string& folder_name, const std::string& file) const {
        const auto doc = sidecar_doc(folder_name);
        if (doc.is_null()) return nullptr;
        const auto& files = doc["files"];
        // doc is const, and operator[] on a const json must not be given a missing key, so
        // contains is asked first.
        if (!files.contains(file) || !files[file].contains("edit")) return nullptr;
        return files[file]["edit"];
    }
    void write_sidecar(const std::string& folder_name, const nlohmann::json& doc) const {
        // Replaces the whole document. The folder must exist already, because ofstream creates no
        // directories.
        std::ofstream(sidecar(folder_name)) << doc.dump();
    }

    // Makes the folder unusable for sidecar writes: moved aside, a plain file in its place.
    void replace_folder_with_file(const std::string& folder_name) const {
        // The sidecar moves along with the folder and stays readable under the .moved name.
        // Nothing can then be created below the old path, whatever the user's permissions.
        std::filesystem::rename(folder(folder_name), folder(folder_name + ".moved"));
        std::ofstream(folder(folder_name)) << "not a folder";
    }

private:
    kestil::testing::TempDir data_;
    kestil::testing::TempDir tree_;
    // Computed from data_, so it must stay declared after it: members are initialised in
    // declaration order.
    DataPaths paths_;
};

}  // namespace kestil::edit::testing
