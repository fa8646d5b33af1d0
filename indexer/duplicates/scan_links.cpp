// link_scanned_duplicates: merge, originals, fingerprints, comparisons, then the writes.
#include "indexer/duplicates/scan_links.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/path_key.h"
#include "indexer/duplicates/byte_compare.h"
#include "indexer/roots/root_paths.h"
#include "library/db.h"
#include "library/store/duplicates/scan_link_rows.h"

namespace kestil::duplicates {

using indexer::ScanError;
using indexer::ScanStatus;

namespace {

struct Candidate {
    indexer::FileRecord record;
    bool announce = false;     // a new file, to be announced when it is no copy
    bool write_here = false;   // its row exists and the pass writes the link itself
    bool is_new = false;       // handed back to the driver as it came
};

struct Batch {
    std::string path;
    std::int64_t folder_id = 0;
    std::vector<Candidate> files;
};

struct Entry {
    std::string path;
    FileIdentity identity;
};

std::uint64_t size_of(std::int64_t size) { return size < 1 ? 0 : static_cast<std::uint64_t>(size); }

ScanError db_failure(const db::SqliteError& e) { return ScanError::failure(e.message); }

ScanStatus cancel_check(const indexer::ScanControl& control) { return indexer::check_scan_cancel(control); }
ScanStatus gate(const indexer::ScanControl& control) { return indexer::check_scan_cancel_or_pause(control); }

// Both lists merged by (folder id, path), the first list's files first, sorted by path.
std::vector<Batch> merge_batches(const std::vector<indexer::DuplicateGroup>& stored, std::vector<indexer::FolderJob> jobs,
                                 const indexer::StoredThisScan& stored_keys) {
    std::vector<Batch> batches;
    std::map<std::pair<std::int64_t, std::string>, std::size_t> slot;
    auto batch_for = [&](std::int64_t folder_id, const std::string& path) -> Batch& {
        auto [it, fresh] = slot.emplace(std::make_pair(folder_id, path), batches.size());
        if (fresh) batches.push_back(Batch{path, folder_id, {}});
        return batches[it->second];
    };
    for (const auto& group : stored) {
        Batch& b = batch_for(group.folder_id, group.folder_path);
        for (const auto& record : group.records) {
            const bool written = stored_keys.count({group.folder_id, record.filename}) > 0;
            b.files.push_back(Candidate{record, true, written, true});
        }
    }
    // The driver's records go back to it, stored or not (all but the copies whose link is found as
    // it stands): one that the body stored and that changed since must still have its new size
    // and time written.
    for (auto& job : jobs) {
        Batch& b = batch_for(job.folder_id, job.folder_path);
        for (auto& kept : job.records) b.files.push_back(Candidate{std::move(kept.record), false, false, kept.is_new});
    }
    std::stable_sort(batches.begin(), batches.end(),
                     [](const Batch& a, const Batch& b) { return roots::PathComponentLess{}(a.path, b.path); });
    return batches;
}

struct Pass {
    db::Connection& library;
    const indexer::ScanControl& control;
    FingerprintCache& cache;
    VerifiedLinks& verified;
    std::unordered_map<std::uint64_t, std::uint64_t> remaining;  // candidates of each size still to come
    std::unordered_set<std::uint64_t> fingerprinted_sizes;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<Entry>> groups;
};

// The originals of the candidates' sizes, fingerprinted; one that cannot be read
// is left out.
ScanStatus collect_originals(Pass& pass, const std::unordered_set<std::string>& candidate_keys) {
    std::unordered_map<std::uint64_t, std::vector<std::string>> by_size;
    auto originals = store::duplicates::OriginalRowCursor::open(pass.library);
    if (!originals) return err(db_failure(originals.error()));
    for (;;) {
        auto on_row = originals->next();
        if (!on_row) return err(db_failure(on_row.error()));
        if (!*on_row) break;
        if (auto g = gate(pass.control); !g) return g;
        auto row = originals->row();
        if (!row) return err(db_failure(row.error()));
        std::string full = join_path(row->folder, row->filename);
        if (candidate_keys.count(path_compare_key(full))) continue;
        const std::uint64_t size = size_of(row->size);
        if (!pass.remaining.count(size)) continue;
        by_size[size].push_back(std::move(full));
    }
    for (auto& [size, paths] : by_size)
        for (auto& path : paths) {
            auto fingerprint = cached_fingerprint(path, pass.cache);
            if (!fingerprint) continue;
            pass.groups[{size, fingerprint->hash}].push_back(Entry{std::move(path), fingerprint->identity});
            pass.fingerprinted_sizes.insert(size);
        }
    return {};
}

// One candidate: its target is the first byte-identical entry of its key; a candidate
// without one becomes an entry itself, so later candidates link to it.
ScanStatus examine(Pass& pass, const std::string& folder, Candidate& c) {
    if (auto g = gate(pass.control); !g) return g;
    indexer::FileRecord& r = c.record;
    const std::uint64_t size = size_of(r.size);
    auto& left = pass.remaining[size];
    if (left > 0) --left;
    if (r.duplicate_recheck) r.keep_appearance = false;
    if (!pass.fingerprinted_sizes.count(size) && left == 0) return {};

    const std::string path = join_path(folder, r.filename);
    auto fingerprint = cached_fingerprint(path, pass.cache);
    if (!fingerprint) return {};
    r.identity = fingerprint->identity;
    pass.fingerprinted_sizes.insert(size);

    auto& entries = pass.groups[{size, fingerprint->hash}];
    const Entry* target = nullptr;
    for (const Entry& e : entries) {
        // A second name of a file holds its bytes without a comparison (which refuses to call one
        // file its own duplicate): it is linked like any copy, and the review never offers one
        // name of a file to be removed for the other.
        if (!is_same_physical_file(path, fingerprint->identity, e.path, e.identity)) {
            auto equal =
                verify_duplicate_bytes(path, fingerprint->identity, e.path, e.identity, pass.control.cancel_flag.get());
            if (pass.control.cancelled()) return err(ScanError::cancelled());
            if (!equal || !*equal) continue;
        }
        target = &e;
        break;
    }
    if (target) {
        pass.verified.remember(fingerprint->identity, target->identity);
        r.duplicate_of_path = target->path;
        r.original_identity = target->identity;
    } else {
        r.duplicate_of_path.reset();
        r.original_identity.reset();
    }
    if (r.duplicate_recheck) r.keep_appearance = target != nullptr;
    if (!target) entries.push_back(Entry{path, fingerprint->identity});
    return {};
}

// The link of a stored candidate, written only while both files are exactly as compared.
ScanStatus write_link(Pass& pass, const std::string& folder, const indexer::FileRecord& r, std::int64_t id) {
    auto own = read_file_identity(join_path(folder, r.filename));
    if (!own || !r.identity || !(*own == *r.identity)) return {};
    auto original = read_file_identity(*r.duplicate_of_path);
    if (!original || !r.original_identity || !(*original == *r.original_identity)) return {};
    auto target = store::duplicates::media_id_at_path(pass.library, parent_path(*r.duplicate_of_path),
                                                      file_name(*r.duplicate_of_path));
    if (!target) return err(db_failure(target.error()));
    if (!*target) return {};
    if (auto c = cancel_check(pass.control); !c) return c;
    auto guard = db::lock_library_writer();
    if (guard.poisoned()) return err(ScanError::failure(db::writer_lock_poisoned_error(std::move(guard))));
    if (auto c = cancel_check(pass.control); !c) return c;
    if (auto done = store::duplicates::set_duplicate_of(pass.library, **target, id); !done)
        return err(db_failure(done.error()));
    return {};
}

// A re-checked copy whose original is the one its row already names: storing it again would
// write what the row holds, so it is no change (an unchanged tree then stores nothing).
// `check` is kept for the pass.
db::SqlResult<bool> link_confirmed(store::duplicates::LinkToPathCheck& check, std::int64_t folder_id,
                                   const indexer::FileRecord& r) {
    if (!r.duplicate_recheck || !r.keep_appearance || !r.duplicate_of_path) return false;
    return check.links(folder_id, r.filename, parent_path(*r.duplicate_of_path), file_name(*r.duplicate_of_path));
}

std::string folder_name_of(const std::string& path) {
    std::string name = file_name(path);
    return name.empty() ? path : name;
}

}  // namespace

indexer::ScanResult<indexer::DuplicatePassResult> link_scanned_duplicates(
    db::Connection& library, const std::vector<indexer::DuplicateGroup>& stored, std::vector<indexer::FolderJob> jobs,
    const indexer::StoredThisScan& stored_keys, const indexer::ScanControl& control, FingerprintCache& cache,
    VerifiedLinks& verified) {
    if (control.cancelled()) return err(ScanError::cancelled());
    std::vector<Batch> batches = merge_batches(stored, std::move(jobs), stored_keys);
    if (auto g = gate(control); !g) return err(std::move(g).error());

    Pass pass{library, control, cache, verified, {}, {}, {}};
    std::unordered_set<std::string> candidate_keys;
    for (const auto& b : batches)
        for (const auto& c : b.files) {
            candidate_keys.insert(path_compare_key(join_path(b.path, c.record.filename)));
            ++pass.remaining[size_of(c.record.size)];
        }
    indexer::DuplicatePassResult result;
    if (candidate_keys.empty()) return result;
    if (auto s = collect_originals(pass, candidate_keys); !s) return err(std::move(s).error());
    for (auto& b : batches)
        for (auto& c : b.files)
            if (auto s = examine(pass, b.path, c); !s) return err(std::move(s).error());

    store::duplicates::LinkToPathCheck links_to(library);
    for (auto& b : batches) {
        indexer::FolderJob back{b.path, b.folder_id, {}};
        for (auto& c : b.files) {
            if (auto s = cancel_check(control); !s) return err(std::move(s).error());
            if (!c.write_here) {
                auto confirmed = link_confirmed(links_to, b.folder_id, c.record);
                if (!confirmed) return err(db_failure(confirmed.error()));
                if (!*confirmed) back.records.push_back(indexer::KeptRecord{std::move(c.record), c.is_new});
                continue;
            }
            auto id = store::duplicates::media_id_in_folder(library, b.folder_id, c.record.filename);
            if (!id) return err(db_failure(id.error()));
            // Stored this scan yet without a row: the store left it out on purpose (a file just
            // moved to the Trash, or excluded), so there is nothing to link or announce.
            if (!*id) continue;
            if (c.record.duplicate_of_path) {
                if (auto s = write_link(pass, b.path, c.record, **id); !s) return err(std::move(s).error());
            } else if (c.announce) {
                result.added.push_back(indexer::AddedMedia{folder_name_of(b.path), c.record.filename, **id});
            }
        }
        if (!back.records.empty()) result.jobs.push_back(std::move(back));
    }
    return result;
}

}  // namespace kestil::duplicates
