// The walk of the record table and the catalogue's lookups.
#include "indexer/fast_index/mft_catalog.h"

#include <algorithm>
#include <thread>

#include "common/path_key.h"
#include "indexer/fast_index/path_resolver.h"

namespace kestil::fast_index {

// Turns each live base record into paths: a folder's go to dir_paths and dir_keys, a file's kept
// names become entries in record order. The entries are neither sorted nor free of duplicates yet;
// build_catalog_entries does that.
FxResult<WalkResult> walk_record_table(RecordTable& table, const NameFilter& keep_file_name, std::string_view root) {
    WalkResult out;
    const std::string volume = "/";
    // The root folder's record lies below kFirstUserRecord, so the loop never meets it and its
    // path is entered by hand.
    out.dir_paths[kRootRecord] = {volume};
    out.dir_keys.insert(volume);
    const std::string root_key = path_key(root);
    // For the same reason a request for "/" counts as found here; other roots are found when their
    // folder record turns up.
    out.root_found = root_key == volume;

    PathResolver resolver(table);
    std::vector<NameEntry> names;
    std::vector<std::string> paths;
    for (std::uint64_t n = kFirstUserRecord; n < table.count(); ++n) {
        if (!table.in_bitmap(n)) continue;
        const RecordEntry& e = table.record(n);
        // A record with a base reference is an extension of another record and yields no entry of
        // its own, so a file spread over several records is not listed once for each.
        if (e.state != RecordState::Valid || !e.in_use() || e.base_reference != 0) continue;
        const bool folder = e.is_folder();
        const std::size_t filtered = table.names_of(n, names);
        paths.clear();
        for (std::size_t i = 0; i < names.size(); ++i) {
            const NameEntry& name = names[i];
            const std::string_view text = table.text(name);
            // Folders skip the filter because their paths are needed whatever their names. For
            // files, only names from index `filtered` on are put to it here.
            if (!folder && i >= filtered && keep_file_name && !keep_file_name(text)) continue;
            auto path = resolver.resolve(name.parent_reference, text, name.units);
            // One kept name without a path fails the whole walk, so no catalogue is built that
            // silently lacks a file.
            if (!path) return err(keyed_error(keys::kMftPathResolveFailed));
            paths.push_back(std::move(*path));
        }
        if (folder) {
            for (const auto& p : paths) {
                if (p == root_key) out.root_found = true;
                out.dir_keys.insert(p);
            }
            out.dir_paths[n] = paths;
            continue;
        }
        if (paths.empty()) continue;
        const UnixTime modified = unix_time_of(e.modified);
        const std::uint64_t size = table.data_size_of(n);
        // A file with several hard links yields one entry for each kept name, all with the same
        // record number, size and time.
        for (auto& p : paths) out.files.push_back(CatalogEntry{std::move(p), n, size, modified, e.special});
    }
    return out;
}

namespace {

// Sorts by path on a few threads: slices are sorted at once, then merged pairwise.
void sort_by_path(std::vector<CatalogEntry>& files) {
    auto less = [](const CatalogEntry& a, const CatalogEntry& b) { return a.path < b.path; };
    constexpr std::size_t kSlices = 8, kMinSlice = 16384;
    // Below 32768 files there is one slice and no thread is started; 100000 files give 6 slices,
    // and from 131072 on the number stays at 8.
    const std::size_t slices = std::min(kSlices, std::max<std::size_t>(1, files.size() / kMinSlice));
    if (slices == 1) {
        std::sort(files.begin(), files.end(), less);
        return;
    }
    std::vector<std::size_t> bounds;
    for (std::size_t i = 0; i <= slices; ++i) bounds.push_back(files.size() * i / slices);
    auto at = [&](std::size_t i) { return files.begin() + static_cast<std::ptrdiff_t>(bounds[i]); };
    {
        std::vector<std::thread> pool;
        for (std::size_t i = 0; i < slices; ++i) pool.emplace_back([&, i] { std::sort(at(i), at(i + 1), less); });
        for (auto& t : pool) t.join();
    }
    for (std::size_t width = 1; width < slices; width *= 2) {
        std::vector<std::thread> pool;
        // With 6 slices, width 1 merges 0-1, 2-3 and 4-5, width 2 merges 0-3 and leaves 4-5 as
        // they are, and width 4 joins the two parts.
        for (std::size_t i = 0; i + width < slices; i += 2 * width) {
            const std::size_t end = std::min(i + 2 * width, slices);
            pool.emplace_back([&, i, width, end] { std::inplace_merge(at(i), at(i + width), at(end), less); });
        }
        // The next width merges what these threads wrote, so all of them must finish first.
        for (auto& t : pool) t.join();
    }
}

}  // namespace

std::vector<CatalogEntry> build_catalog_entries(std::vector<CatalogEntry> files) {
    sort_by_path(files);
    // std::unique drops only equal neighbours, so it relies on the sort just done.
    files.erase(std::unique(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path == b.path; }),
                files.end());
    return files;
}

bool catalog_has_dir(const MftCatalog& catalog, std::string_view root) {
    return catalog.dir_keys.count(path_key(root)) != 0;
}

// Two binary searches over the sorted entries bound the answer. The pointers aim into
// catalog.entries and hold only while that vector lives unchanged.
std::vector<const CatalogEntry*> collect_catalog_entries(const MftCatalog& catalog, std::string_view root) {
    std::string low = path_key(root);
    // The closing slash keeps siblings out: for "/a" the range is "/a/" up to "/a0", which holds
    // "/a/x" but not "/ab" or "/a" itself.
    if (low != "/") low.push_back('/');
    // '0' is the byte after '/': every key that begins with low sorts in [low, high).
    std::string high = low;
    high.back() = '0';
    auto by_path = [](const CatalogEntry& e, const std::string& k) { return e.path < k; };
    auto first = std::lower_bound(catalog.entries.begin(), catalog.entries.end(), low, by_path);
    auto last = std::lower_bound(first, catalog.entries.end(), high, by_path);
    std::vector<const CatalogEntry*> out;
    out.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) out.push_back(&*it);
    return out;
}

}  // namespace kestil::fast_index
