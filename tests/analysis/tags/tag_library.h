// A small library for the auto-tag store tests: a managed and an unmanaged folder on disk, photos
// added row by row, embeddings made to order, and reads of the auto-tag tables.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "analysis/tags/auto_tag_store.h"
#include "library/store/faces/embedding_blob.h"
#include "tests/support/library_fixture.h"

namespace kestil::testing {

// The model key of the tests: a model id, "@" and a 40-digit revision, like the pinned one.
inline const std::string kModelKey = "test/tiny-embedder@0123456789abcdef0123456789abcdef01234567";

// 768 values drawn from a seeded normal distribution (not of unit length).
inline std::vector<float> embedding(unsigned seed, float scale = 3.0f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, scale);
    std::vector<float> v(768);
    for (float& x : v) x = n(rng);
    return v;
}

// A unit vector whose cosine with the first axis is `cosine`.
inline std::vector<float> at_cosine(double cosine) {
    std::vector<float> v(768, 0.0f);
    v[0] = static_cast<float>(cosine);
    v[1] = static_cast<float>(std::sqrt(1.0 - cosine * cosine));
    return v;
}

inline std::vector<float> axis() {
    std::vector<float> v(768, 0.0f);
    v[0] = 1.0f;
    return v;
}

struct StoredTag {
    float score = 0;
    std::string status;
    bool operator==(const StoredTag&) const = default;
};

struct ScanRow {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string model_key;
    std::int64_t vocab_rev = 0;
    std::string state;
    std::optional<std::string> error;
    std::optional<std::vector<std::uint8_t>> embedding;
};

class TagLibrary : public LibraryFixture {
public:
    static constexpr std::int64_t kManaged = 1;
    static constexpr std::int64_t kUnmanaged = 2;

    TagLibrary() {
        std::filesystem::create_directories(folder_path(kManaged));
        std::filesystem::create_directories(folder_path(kUnmanaged));
        add_folder(kManaged, folder_path(kManaged), "photos", "a");
        add_folder(kUnmanaged, folder_path(kUnmanaged), "gone", "b", false);
    }

    std::string folder_path(std::int64_t folder) const { return dir() + (folder == kManaged ? "/photos" : "/gone"); }

    // A photo of size 100 modified at 1000 s + id ns (or only whole seconds).
    std::int64_t photo(std::int64_t id, std::int64_t folder = kManaged, int kind = 0, bool nanoseconds = true) {
        MediaSpec m;
        m.id = id;
        m.folder_id = folder;
        m.filename = "p" + std::to_string(id) + ".jpg";
        m.kind = kind;
        m.mtime = 1000;
        if (nanoseconds) m.mtime_ns = 1000 * 1000000000LL + id;
        add_media(m);
        return id;
    }

    // What the scan would save for the photo as it is indexed now.
    tags::ScanTarget target(std::int64_t id, std::string key = kModelKey, std::int64_t rev = 6) {
        auto st = lib().prepare("SELECT size, COALESCE(mtime_ns, mtime*1000000000) FROM media WHERE id=?1");
        st->bind(1, id);
        EXPECT_EQ(*st->step(), db::Step::Row);
        return tags::ScanTarget{id, st->column_int(0), st->column_int(1), std::move(key), rev};
    }

    void touch(std::int64_t id) { exec("UPDATE media SET size=size+1 WHERE id=" + std::to_string(id)); }

    bool save(std::int64_t id, std::vector<tags::ConceptCandidate> candidates,
              std::optional<std::vector<float>> emb = std::vector<float>(axis())) {
        std::optional<std::span<const float>> e;
        if (emb) e = std::span<const float>(*emb);
        auto r = tags::save_auto_tag_results(lib(), target(id), e, candidates);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
        return r.ok() && *r;
    }

    std::map<std::string, StoredTag> tags_of(std::int64_t id) {
        std::map<std::string, StoredTag> out;
        auto st = lib().prepare("SELECT concept_id, score, status FROM auto_tag WHERE media_id=?1");
        st->bind(1, id);
        while (*st->step() == db::Step::Row)
            out[st->column_text(0)] = StoredTag{static_cast<float>(st->column_double(1)), st->column_text(2)};
        return out;
    }

    std::optional<ScanRow> scan_row(std::int64_t id) {
        auto st = lib().prepare(
            "SELECT size, mtime_ns, model_key, vocab_rev, state, error, embedding FROM auto_tag_scan WHERE media_id=?1");
        st->bind(1, id);
        if (*st->step() != db::Step::Row) return std::nullopt;
        ScanRow r{st->column_int(0), st->column_int(1), st->column_text(2), st->column_int(3), st->column_text(4),
                  st->column_opt_text(5), std::nullopt};
        if (!st->is_null(6)) r.embedding = st->column_blob(6);
        return r;
    }

    // A scan row written directly, for states the store itself never writes.
    void put_scan(std::int64_t id, std::optional<std::vector<std::uint8_t>> blob, std::string key = kModelKey,
                  std::string state = "complete", std::int64_t size_delta = 0) {
        auto t = target(id, key);
        auto st = lib().prepare(
            "INSERT OR REPLACE INTO auto_tag_scan(media_id,size,mtime_ns,model_key,vocab_rev,state,error,embedding) "
            "VALUES(?1,?2,?3,?4,6,?5,?6,?7)");
        st->bind(1, id).bind(2, t.size + size_delta).bind(3, t.mtime_ns).bind(4, std::string_view(key));
        st->bind(5, std::string_view(state));
        if (state == "error") st->bind(6, "failed");
        else st->bind_null(6);
        if (blob) st->bind_blob(7, blob->data(), blob->size());
        else st->bind_null(7);
        auto r = st->run();
        ASSERT_TRUE(r.ok()) << r.error().text();
    }
    void put_embedding(std::int64_t id, const std::vector<float>& v, std::string key = kModelKey) {
        put_scan(id, store::faces::embedding_to_blob(v), std::move(key));
    }
};

}  // namespace kestil::testing
