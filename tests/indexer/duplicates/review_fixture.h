// A library with folders and media rows over real files, for the duplicate review job: each file
// written with the bytes given and its row added with the file's size, then the job run to its end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "indexer/duplicates/detection_job.h"
#include "indexer/duplicates/fingerprint_cache.h"
#include "tests/support/library_fixture.h"
#include "tests/support/temp_dir.h"

namespace kestil::testing {

inline void write_bytes(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `n` bytes of a pattern that depends on `seed`, so two seeds never give equal contents.
inline std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Counts the cache's lookups, so a test can tell a read from a reuse.
class CountingCache final : public duplicates::FingerprintCache {
public:
    std::optional<std::uint64_t> find(const duplicates::FileIdentity& identity) override {
        auto r = inner.find(identity);
        (r ? hits : misses) += 1;
        return r;
    }
    void store(const duplicates::FileIdentity& identity, std::uint64_t hash) override { inner.store(identity, hash); }
    duplicates::MemoryFingerprintCache inner;
    int hits = 0;
    int misses = 0;
};

class ReviewFixture {
public:
    ReviewFixture() : root_(tree_.path()) {}

    LibraryFixture& lib() { return lib_; }
    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    // A folder row for `rel` below the tree (created on disk).
    std::int64_t folder(const std::string& rel, bool managed = true) {
        const std::string p = rel.empty() ? root_ : path(rel);
        std::filesystem::create_directories(p);
        const std::int64_t id = ++folders_;
        lib_.add_folder(id, p, rel, "", managed);
        return id;
    }
    // A file of the folder with these bytes, and its media row (size from the bytes).
    void file(std::int64_t id, std::int64_t folder_id, const std::string& name, const std::string& bytes,
              MediaSpec extra = {}) {
        write_bytes(folder_path(folder_id) + "/" + name, bytes);
        row(id, folder_id, name, static_cast<std::int64_t>(bytes.size()), extra);
    }
    // A media row alone.
    void row(std::int64_t id, std::int64_t folder_id, const std::string& name, std::int64_t size, MediaSpec extra = {}) {
        extra.id = id;
        extra.folder_id = folder_id;
        extra.filename = name;
        extra.size = size;
        lib_.add_media(extra);
    }
    std::string folder_path(std::int64_t folder_id) {
        auto st = lib_.lib().prepare("SELECT path FROM folder WHERE id=?1");
        st->bind(1, folder_id);
        (void)st->step();
        return st->column_text(0);
    }

    struct Run {
        duplicates::ReviewFields fields;
        std::shared_ptr<duplicates::DuplicateReviewState> state;
    };
    // Runs the job as start_duplicate_review would have left the state before it.
    Run run(unsigned workers = 1, std::shared_ptr<duplicates::FingerprintCache> cache = nullptr,
            std::function<void()> after_row_pass = {}, std::shared_ptr<CancelFlag> cancel = nullptr) {
        auto state = std::make_shared<duplicates::DuplicateReviewState>();
        {
            auto f = state->review.lock();
            f->busy = true;
            f->phase = duplicates::ReviewPhase::running;
        }
        if (!cancel) cancel = std::make_shared<CancelFlag>(false);
        *state->cancel.lock() = cancel;
        duplicates::DetectionSetup setup;
        setup.library_db = lib_.paths().library_db;
        setup.fingerprints = std::move(cache);
        setup.workers = workers;
        setup.after_row_pass = std::move(after_row_pass);
        duplicates::run_duplicate_detection(setup, cancel, state);
        Run r;
        r.fields = *state->review.lock();
        r.state = state;
        return r;
    }

private:
    LibraryFixture lib_;
    TempDir tree_;
    std::string root_;
    std::int64_t folders_ = 0;
};

// The ids of every group, in order: [[keep, ...], ...].
inline std::vector<std::vector<std::int64_t>> group_ids(const std::vector<duplicates::DuplicateGroup>& groups) {
    std::vector<std::vector<std::int64_t>> out;
    for (const auto& g : groups) {
        std::vector<std::int64_t> ids;
        for (const auto& i : g.items) ids.push_back(i.id);
        out.push_back(ids);
    }
    return out;
}

}  // namespace kestil::testing
