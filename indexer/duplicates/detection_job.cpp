// run_duplicate_detection: the row pass, the fingerprints, the comparisons per key, the groups.
#include "indexer/duplicates/detection_job.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "indexer/duplicates/byte_compare.h"
#include "indexer/duplicates/fingerprint.h"
#include "indexer/duplicates/item_path.h"
#include "library/db.h"
#include "platform/fs/regular_file.h"
#include "library/store/duplicates/review_reads.h"

namespace kestil::duplicates {

namespace {

// A managed file found on disk. The fingerprint fields are filled only for files that share
// their size with another one.
struct Candidate {
    DuplicateItem item;  // item.path is the resolved path; every read uses it
    std::uint64_t disk_size = 0;
    std::string canonical;  // the final path of the opened file
    std::uint64_t hash = 0;
    bool fingerprinted = false;
};

enum class Stop : int { none = 0, cancelled = 1, failed = 2 };

// The job's counters. Changes are made under the job's own mutex (taken before the review state
// lock) and published in order, so the page never sees a count go back; between the steps that
// must publish (flush) they are published at most every few milliseconds, which the page, asking
// twice a second, cannot tell apart from every change.
class Progress {
public:
    explicit Progress(DuplicateReviewState& state) : state_(state) {}

    template <class Change>
    void change(Change&& fn) {
        std::lock_guard lock(mutex_);
        fn(counters_);
        const auto now = std::chrono::steady_clock::now();
        if (now - published_ >= kInterval) publish(now);
    }
    void flush() {
        std::lock_guard lock(mutex_);
        publish(std::chrono::steady_clock::now());
    }
    ReviewCounters now() {
        std::lock_guard lock(mutex_);
        return counters_;
    }

private:
    static constexpr auto kInterval = std::chrono::milliseconds(20);

    void publish(std::chrono::steady_clock::time_point now) {
        publish_review_counters(state_, counters_);
        published_ = now;
    }

    DuplicateReviewState& state_;
    std::mutex mutex_;
    ReviewCounters counters_;
    std::chrono::steady_clock::time_point published_{};
};

// The first reason to stop wins; a failure is never turned into a cancellation.
void raise(std::atomic<int>& stop, Stop why) {
    int none = static_cast<int>(Stop::none);
    stop.compare_exchange_strong(none, static_cast<int>(why));
}

bool stopping(const std::atomic<int>& stop) { return stop.load() != static_cast<int>(Stop::none); }

// Calls fn(i) for i in [0, n) on `workers` threads, the caller's among them, until `stop` is set.
// An exception stops the work as a failure.
void for_each_index(unsigned workers, std::size_t n, std::atomic<int>& stop, const std::function<void(std::size_t)>& fn) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        try {
            for (;;) {
                if (stopping(stop)) return;
                const std::size_t i = next.fetch_add(1);
                if (i >= n) return;
                fn(i);
            }
        } catch (...) {
            raise(stop, Stop::failed);
        }
    };
    const std::size_t extra = std::min<std::size_t>(workers > 0 ? workers - 1 : 0, n > 0 ? n - 1 : 0);
    std::vector<std::thread> threads;
    threads.reserve(extra);
    try {
        for (std::size_t t = 0; t < extra; ++t) threads.emplace_back(work);
    } catch (...) {
        // Fewer threads than asked: the ones running and this one still do all the work.
    }
    work();
    for (auto& t : threads) t.join();
}

struct Job {
    const DetectionSetup& setup;
    const CancelFlag& cancel;
    Progress progress;
    std::vector<Candidate> candidates;
    std::atomic<int> stop{0};

    Job(const DetectionSetup& s, const CancelFlag& c, DuplicateReviewState& state)
        : setup(s), cancel(c), progress(state) {}

    bool cancelled_now() const { return cancel.load(std::memory_order_relaxed); }
};

// Rows are looked up on disk a chunk at a time, the chunk spread over the workers.
constexpr std::size_t kRowChunk = 2048;

// One row: its resolved path, and the file there found without following a final
// link. False for a row whose name does not resolve, whose file is missing or unreadable, or is no
// regular file (a directory, a link, a FIFO, a device).
bool find_on_disk(Candidate& c) {
    auto resolved = resolve_item_path(c.item.folder, c.item.filename);
    if (!resolved) return false;
    struct stat st {};
    if (::lstat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    c.item.path = std::move(resolved).value();
    c.disk_size = static_cast<std::uint64_t>(st.st_size);
    c.item.size = clamp_size(c.disk_size);
    return true;
}

// Every managed row, in id order, found on disk; rows left out count as skipped.
// Returns the indices of the candidates that share their size with another.
Result<std::vector<std::size_t>, Stop> find_candidates(Job& job, db::Connection& conn) {
    auto rows = store::duplicates::ReviewRowCursor::open(conn);
    if (!rows) return err(Stop::failed);
    std::unordered_map<std::uint64_t, std::uint64_t> per_size;
    std::uint64_t skipped = 0;
    std::vector<Candidate> chunk;
    std::vector<char> found;
    auto place_chunk = [&]() -> Stop {
        found.assign(chunk.size(), 0);
        std::atomic<int> stop{0};
        for_each_index(std::max(1u, job.setup.workers), chunk.size(), stop, [&](std::size_t i) {
            if (job.cancelled_now()) return raise(stop, Stop::cancelled);
            found[i] = find_on_disk(chunk[i]) ? 1 : 0;
        });
        if (stopping(stop)) return static_cast<Stop>(stop.load());
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (!found[i]) {
                ++skipped;
                continue;
            }
            ++per_size[chunk[i].disk_size];
            job.candidates.push_back(std::move(chunk[i]));
        }
        chunk.clear();
        return Stop::none;
    };
    for (;;) {
        auto next = rows->next();
        if (job.cancelled_now()) return err(Stop::cancelled);
        if (!next) return err(Stop::failed);
        if (!*next) break;
        auto& row = *next;
        Candidate c;
        c.item.id = row->id;
        c.item.filename = std::move(row->filename);
        c.item.folder = std::move(row->folder);
        c.item.kind = row->kind;
        c.item.has_annotations = row->annotated;
        chunk.push_back(std::move(c));
        if (chunk.size() == kRowChunk)
            if (Stop why = place_chunk(); why != Stop::none) return err(why);
    }
    if (Stop why = place_chunk(); why != Stop::none) return err(why);
    std::vector<std::size_t> shared;
    for (std::size_t i = 0; i < job.candidates.size(); ++i)
        if (per_size[job.candidates[i].disk_size] >= 2) shared.push_back(i);
    job.progress.change([&](ReviewCounters& c) {
        c.total = shared.size();
        c.skipped = skipped;
    });
    job.progress.flush();
    return shared;
}

// One size-shared file: its final path and fingerprint, and the proof that
// it still has the size it was found with. One open locates the file for both its final path and
// the identity the cache is asked for; only a file the cache does not know is read.
void fingerprint_candidate(Job& job, Candidate& c) {
    if (job.cancelled_now()) {
        raise(job.stop, Stop::cancelled);
        return;
    }
    job.progress.change([](ReviewCounters& n) { ++n.checked; });
    auto skip = [&job] { job.progress.change([](ReviewCounters& n) { ++n.skipped; }); };
    auto located = platform::open_regular_file(c.item.path, platform::FileAccess::locate);
    if (!located) return skip();
    auto canonical = platform::final_path_of(located->get());
    if (!canonical) return skip();
    auto identity = identity_of_open_file(located->get());
    if (!identity) return skip();
    located = platform::UniqueFd();
    std::optional<std::uint64_t> hash;
    if (job.setup.fingerprints) hash = job.setup.fingerprints->find(*identity);
    if (!hash) {
        auto fingerprint = duplicate_fingerprint(c.item.path);
        if (!fingerprint) return skip();
        identity = fingerprint->identity;
        hash = fingerprint->hash;
        if (job.setup.fingerprints) job.setup.fingerprints->store(*identity, *hash);
    }
    if (identity->size != c.disk_size) return skip();
    c.canonical = std::move(canonical).value();
    c.hash = *hash;
    c.item.identity = std::move(identity).value();
    c.fingerprinted = true;
}

// A set of files found byte-identical to its first member, with what the same-file test needs of
// its members: their final paths (as the kernel gives them, so equal paths are equal texts) and
// their (device, inode) pairs. A set of thousands of equal files is then tested in constant time.
struct VerifiedSet {
    std::vector<std::size_t> members;
    std::unordered_set<std::string> paths;
    std::set<std::pair<std::uint64_t, std::uint64_t>> file_ids;

    void add(const Candidate& c, std::size_t index) {
        members.push_back(index);
        paths.insert(c.canonical);
        if (c.item.identity.file_id) file_ids.insert({c.item.identity.file_id->volume, c.item.identity.file_id->index});
    }
    // is_same_physical_file against every member.
    bool holds_same_file(const Candidate& c) const {
        if (paths.count(c.canonical)) return true;
        const auto& id = c.item.identity.file_id;
        return id && file_ids.count({id->volume, id->index});
    }
};

// Every file of one (size, fingerprint) key, in ascending id. Returns the
// members of the sets of two or more.
std::vector<std::vector<std::size_t>> group_key(Job& job, const std::vector<std::size_t>& files) {
    std::vector<VerifiedSet> sets;
    for (std::size_t index : files) {
        if (job.cancelled_now()) {
            raise(job.stop, Stop::cancelled);
            return {};
        }
        if (stopping(job.stop)) return {};
        const Candidate& c = job.candidates[index];
        bool placed = false, same_file = false, compare_failed = false;
        for (auto& set : sets) {
            if (set.holds_same_file(c)) {
                same_file = true;
                break;
            }
            const Candidate& first = job.candidates[set.members.front()];
            auto equal = verify_duplicate_bytes(c.item.path, c.item.identity, first.item.path, first.item.identity,
                                                &job.cancel);
            if (equal && *equal) {
                set.add(c, index);
                if (set.members.size() == 2) job.progress.change([](ReviewCounters& n) { ++n.group_count; });
                placed = true;
                break;
            }
            if (equal) continue;
            if (equal.error().kind == FileReadError::Kind::interrupted && job.cancelled_now()) {
                raise(job.stop, Stop::cancelled);
                return {};
            }
            compare_failed = true;
        }
        if (!placed && !same_file && !compare_failed) sets.emplace_back().add(c, index);
        if (compare_failed && !placed) job.progress.change([](ReviewCounters& n) { ++n.skipped; });
    }
    std::vector<std::vector<std::size_t>> groups;
    for (auto& set : sets)
        if (set.members.size() >= 2) groups.push_back(std::move(set.members));
    return groups;
}

// Order: annotated items first, then ascending id; groups by ascending keeper.
Result<std::vector<DuplicateGroup>, Stop> build_groups(Job& job, db::Connection& conn,
                                                       const std::vector<std::vector<std::size_t>>& sets) {
    std::vector<DuplicateGroup> groups;
    if (sets.empty()) return groups;
    auto auto_tags = store::duplicates::AcceptedAutoTags::prepare(conn);
    if (!auto_tags) return err(Stop::failed);
    for (const auto& set : sets) {
        DuplicateGroup group;
        for (std::size_t index : set) {
            DuplicateItem item = job.candidates[index].item;
            if (!item.has_annotations) {
                auto accepted = has_accepted_auto_tags(*auto_tags, item.id, item.identity);
                if (!accepted) return err(Stop::failed);
                item.has_annotations = *accepted;
            }
            group.items.push_back(std::move(item));
        }
        std::stable_sort(group.items.begin(), group.items.end(), [](const DuplicateItem& a, const DuplicateItem& b) {
            if (a.has_annotations != b.has_annotations) return a.has_annotations;
            return a.id < b.id;
        });
        group.keep_id = group.items.front().id;
        groups.push_back(std::move(group));
    }
    std::sort(groups.begin(), groups.end(),
              [](const DuplicateGroup& a, const DuplicateGroup& b) { return a.keep_id < b.keep_id; });
    return groups;
}

Stop as_stop(int value) { return static_cast<Stop>(value); }

ReviewOutcome outcome_of(Stop stop) {
    return stop == Stop::cancelled ? ReviewOutcome::cancelled : ReviewOutcome::failed;
}

ReviewOutcome run_job(Job& job, std::vector<DuplicateGroup>& groups) {
    auto conn = db::open_read_only(job.setup.library_db);
    if (!conn) return ReviewOutcome::failed;
    job.progress.change([](ReviewCounters& c) { c = ReviewCounters{}; });
    job.progress.flush();

    auto shared = find_candidates(job, *conn);
    if (!shared) return outcome_of(shared.error());
    if (job.setup.after_row_pass) job.setup.after_row_pass();

    const unsigned workers = std::max(1u, job.setup.workers);
    for_each_index(workers, shared->size(), job.stop,
                   [&](std::size_t i) { fingerprint_candidate(job, job.candidates[(*shared)[i]]); });
    job.progress.flush();
    if (stopping(job.stop)) return outcome_of(as_stop(job.stop.load()));

    // Keys in the order of their first file, each with its files in ascending id.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> key_slot;
    std::vector<std::vector<std::size_t>> keys;
    for (std::size_t index : *shared) {
        const Candidate& c = job.candidates[index];
        if (!c.fingerprinted) continue;
        auto [it, fresh] = key_slot.emplace(std::make_pair(c.disk_size, c.hash), keys.size());
        if (fresh) keys.emplace_back();
        keys[it->second].push_back(index);
    }
    std::vector<std::vector<std::vector<std::size_t>>> per_key(keys.size());
    for_each_index(workers, keys.size(), job.stop, [&](std::size_t k) { per_key[k] = group_key(job, keys[k]); });
    job.progress.flush();
    if (stopping(job.stop)) return outcome_of(as_stop(job.stop.load()));

    std::vector<std::vector<std::size_t>> sets;
    for (auto& k : per_key)
        for (auto& set : k) sets.push_back(std::move(set));
    auto built = build_groups(job, *conn, sets);
    if (!built) return outcome_of(built.error());
    groups = std::move(built).value();
    job.progress.change([&](ReviewCounters& c) { c.group_count = groups.size(); });
    job.progress.flush();
    return ReviewOutcome::success;
}

}  // namespace

unsigned default_detection_workers() {
    // Half the processors, at most four: the work is mostly opening and reading files, and a scan
    // or the thumbnail workers may run beside it.
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores / 2, 1u, 4u);
}

void run_duplicate_detection(const DetectionSetup& setup, std::shared_ptr<CancelFlag> cancel,
                             std::shared_ptr<DuplicateReviewState> state) {
    static const CancelFlag never{false};
    const CancelFlag& flag = cancel ? *cancel : never;
    ReviewOutcome outcome = ReviewOutcome::failed;
    std::vector<DuplicateGroup> groups;
    ReviewCounters counters;
    try {
        Job job(setup, flag, *state);
        outcome = run_job(job, groups);
        counters = job.progress.now();
    } catch (...) {
        outcome = ReviewOutcome::failed;
        groups.clear();
    }
    try {
        record_review_end(*state, outcome, std::move(groups), counters);
    } catch (...) {
        // Out of memory while recording: the job still must not leave the review busy.
        auto fields = state->review.lock();
        fields->busy = false;
        fields->phase = ReviewPhase::error;
    }
}

}  // namespace kestil::duplicates
