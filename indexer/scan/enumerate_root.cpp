// Root enumeration: the walk over the platform walker, the candidate stage, batching and the
// sorted folder listing.
#include "indexer/scan/enumerate_root.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <unordered_map>

#include "common/file_extension.h"
#include "common/diagnostic_line.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "indexer/scan/batch_policy.h"
#include "userdata/sidecar/atomic_write.h"
#include "userdata/sidecar/format.h"
#include "media/imaging/extensions.h"
#include "media/metadata/capture_time.h"
#include "media/metadata/media_kind.h"
#include "platform/os_error.h"

namespace kestil::indexer {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Folds only A to Z, independent of the locale, so the bytes of multi-byte characters must match
// exactly. The length test comes first and keeps the index valid for both strings.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Batches of the batch policy (a small first one), and the listing built alongside.
class ListingBuilder {
public:
    ListingBuilder(const ScanControl& control, Sender<EnumeratorMessage>& sender) : control_(control), sender_(sender) {
        batch_.reserve(limit_);
    }

    // Gives the folder a listing even if no file follows; a folder that already has one is left as
    // it is.
    void add_folder(const std::string& path) { (void)listing_index(path); }

    ScanStatus add_file(std::string_view folder, FileRecord record) {
        auto& listing = listings_[listing_index(folder)];
        // The value the caller put in folder_index is replaced by the file's position within its
        // folder's listing: the third file of a folder gets 2. It is set before the record is
        // copied, so listing and batch carry the same number.
        record.folder_index = listing.records.size();
        listing.records.push_back(record);
        batch_.push_back(EnumeratedFile{listing.folder_path, std::move(record)});
        // With 40 files the first 16 go out at once and the limit rises to 128, so the other 24
        // stay in batch_ until flush().
        if (batch_.size() >= limit_) {
            limit_ = batch_size(false, false);
            auto full = std::exchange(batch_, {});
            batch_.reserve(limit_);
            return send_scan_batch(control_, sender_, std::move(full));
        }
        return {};
    }

    // Has to be called after the last file, or a partly filled batch would never be sent. With
    // nothing left over, no message goes out.
    ScanStatus flush() {
        if (batch_.empty()) return {};
        return send_scan_batch(control_, sender_, std::exchange(batch_, {}));
    }

    // Directories that were listed by their parent but could not be entered have no listing.
    void drop_under(const std::vector<std::string>& subtrees) {
        if (subtrees.empty()) return;
        std::erase_if(listings_, [&](const FolderListing& l) {
            for (const auto& t : subtrees)
                if (path_is_within(l.folder_path, t)) return true;
            return false;
        });
        // Erasing shifts the later listings, so every stored position may now be wrong. The index
        // is rebuilt and the remembered last folder forgotten before another lookup can use them.
        index_.clear();
        for (std::size_t i = 0; i < listings_.size(); ++i) index_.emplace(listings_[i].folder_path, i);
        last_ = kNone;
    }

    std::vector<FolderListing> take_sorted(std::uint64_t* sort_ns, bool timing) {
        const auto start = SteadyClock::now();
        std::stable_sort(listings_.begin(), listings_.end(), [](const FolderListing& a, const FolderListing& b) {
            return folder_path_less(a.folder_path, b.folder_path);
        });
        if (timing) *sort_ns = ns_since(start);
        // The listings are moved out below, so positions kept in the index or in last_ would point
        // at nothing.
        index_.clear();
        last_ = kNone;
        return std::move(listings_);
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // Files come directory by directory, so the folder of the previous file is checked first.
    std::size_t listing_index(std::string_view path) {
        // Comparing with the previous folder first saves building a string and hashing it for each
        // further file of the same directory.
        if (last_ != kNone && listings_[last_].folder_path == path) return last_;
        // The current size is the position the new listing will take, so the push must follow
        // directly. For a known folder emplace changes nothing and returns the position stored
        // earlier.
        auto [it, added] = index_.emplace(std::string(path), listings_.size());
        if (added) listings_.push_back(FolderListing{std::string(path), {}});
        last_ = it->second;
        return last_;
    }

    std::size_t last_ = kNone;
    const ScanControl& control_;
    Sender<EnumeratorMessage>& sender_;
    std::vector<FolderListing> listings_;
    // Maps a folder path to its position in listings_; whatever reorders or removes listings has
    // to rebuild or clear it.
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<EnumeratedFile> batch_;
    std::size_t limit_ = batch_size(false, true);
};

// Calls `each` with every component of `path` ("" before a leading "/" skipped) and where the
// component begins, until `each` returns true; returns whether it did.
template <typename Each>
bool any_component(std::string_view path, Each each) {
    // For "/a//b" the calls are ("a", 1) and ("b", 4): the empty pieces before the first slash and
    // between the double ones are passed over. An empty path makes no call and returns false.
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        const auto name = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!name.empty() && each(name, start)) return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

// The callback returns false throughout so that the walk over the components does not end early.
// "/" counts 0 and "/mnt/disk" counts 2.
std::size_t component_count(std::string_view path) {
    std::size_t count = 0;
    any_component(path, [&](std::string_view, std::size_t) {
        ++count;
        return false;
    });
    return count;
}

// Names that are not UTF-8: each one logged and counted once, and filed under the folder that holds
// it (the part of the path before the first such name), with the folder's first few names shown.
class NonUtf8Names {
public:
    // Meant for paths with at least one invalid component. The search ends at the first one, so
    // for a path with two bad names only the upper is logged, and everything below it shares that
    // one entry in met_.
    void skip(std::string_view path) {
        std::string_view name = path;
        std::size_t at = 0;
        any_component(path, [&](std::string_view n, std::size_t start) {
            if (is_valid_utf8(n)) return false;
            name = n;
            at = start;
            return true;
        });
        // The candidate stage meets a folder's name once for every candidate below it.
        if (!met_.emplace(path.substr(0, at + name.size())).second) return;
        diagnostic_line(non_utf8_name_line(path));
        ++count_;
        // Cuts the path before the slash that precedes the bad name. In "/r/X" the name begins at
        // 3 and the folder is "/r"; in "/X" it begins at 1, where cutting would leave an empty
        // string, so "/" is used.
        const std::string folder = at <= 1 ? std::string("/") : std::string(path.substr(0, at - 1));
        auto [it, added] = index_.emplace(folder, folders_.size());
        if (added) {
            folders_.push_back(FolderFailure{FolderFailure::Kind::non_utf8_names, folder, {}});
            names_.push_back(0);
        }
        std::string& shown = folders_[it->second].error;
        std::uint64_t& names = names_[it->second];
        // The first name is added bare, the second and third after a comma, and the fourth adds
        // only the ellipsis. From the fifth on the text stays as it is, while the counter goes on.
        if (names < kShownNames) shown += (names == 0 ? "" : ", ") + show_invalid_utf8(name);
        if (names == kShownNames) shown += ", …";
        ++names;
    }
    void into(EnumerationResult& result) {
        result.skipped_names = count_;
        result.non_utf8_folders = std::move(folders_);
    }

private:
    static constexpr std::uint64_t kShownNames = 3;
    std::uint64_t count_ = 0;
    std::vector<FolderFailure> folders_;
    // Runs parallel to folders_: the same index gives a folder's entry and the number of bad names
    // met in it.
    std::vector<std::uint64_t> names_;
    std::unordered_map<std::string, std::size_t> index_;
    std::unordered_set<std::string> met_;
};

// The candidate stage: the fast index's paths checked one by one. What it takes is what a walk
// of the root would take: regular files only (an entry the index cannot vouch for is looked at
// with lstat, which never opens it), nothing below a link, a hidden folder or a nested root,
// and every folder the walk would enter, media or not.
ScanResult<EnumerationResult> candidate_stage(const std::string& root, const std::vector<roots::RootSetting>& roots,
                                              const scan::CandidateList& candidates,
                                              const ExtensionSet& extensions, bool timing,
                                              const ScanControl& control, Sender<EnumeratorMessage>& sender) {
    const auto start = SteadyClock::now();
    EnumerationResult result;
    struct stat st {};
    // lstat reports on a link itself and not on its target, which is what makes the link test
    // below work.
    if (::lstat(root.c_str(), &st) != 0) return err(ScanError::failure(root + ": " + platform::os_error_text(errno)));
    if (S_ISLNK(st.st_mode)) return err(ScanError::failure("root is a symlink or reparse point: " + root));
    const auto nested = nested_roots_of(root, roots);

    ListingBuilder builder(control, sender);
    // The root is listed even when no candidate survives the checks.
    builder.add_folder(root);
    // For "/" the length is taken as 0, so that no folder below it is rejected by the length test
    // in reached.
    const std::size_t root_len = root == "/" ? 0 : root.size();
    // Whether the walk reaches a folder: it and every folder above it up to the root are folders,
    // not links (lstat, once per folder).
    std::unordered_map<std::string, bool> reaches{{root, true}};
    // Works upwards by recursion until it meets a folder already in the map; the root is entered
    // beforehand, so the climb ends there at the latest. Each answer is stored, so a thousand
    // files in one folder cost one lstat for it.
    std::function<ScanResult<bool>(const std::string&)> reached = [&](const std::string& dir) -> ScanResult<bool> {
        if (auto it = reaches.find(dir); it != reaches.end()) return it->second;
        if (dir.size() <= root_len) return false;  // not below the root: never the case for a checked path
        auto above = reached(parent_path(dir));
        if (!above) return err(std::move(above).error());
        bool here = false;
        // When a folder above is not reached, this one is recorded as not reached without an
        // lstat, which would have followed a link higher in the path.
        if (*above) {
            const auto t = SteadyClock::now();
            struct stat ds {};
            const int rc = ::lstat(dir.c_str(), &ds);
            if (timing) result.file_metadata_task_ns += ns_since(t);
            if (rc != 0) return err(ScanError::failure(dir + ": " + platform::os_error_text(errno)));
            here = S_ISDIR(ds.st_mode);
        }
        return reaches.emplace(dir, here).first->second;
    };
    std::unordered_set<std::string> seen;
    NonUtf8Names non_utf8;

    for (const auto& candidate : candidates) {
        // Asked once per candidate, so a cancel or a pause takes effect even during a long run of
        // candidates that produce no batch.
        if (auto c = check_scan_cancel_or_pause(control); !c) return err(std::move(c).error());
        if (candidate.path.empty() || candidate.path[0] != '/')
            return err(ScanError::failure("candidate path is not absolute: " + candidate.path));
        auto canon = canonical_scan_path(candidate.path);
        if (!canon) return err(ScanError::failure(canon.error()));
        const std::string c = *canon;
        // The root itself is refused as well, since candidates have to lie below it. Like the
        // other failures here, this ends the whole stage and the caller then falls back to a full
        // walk.
        if (!path_under_root(c, root) || same_path_key(c, root))
            return err(ScanError::failure("candidate path is outside root: " + c));
        // Compared in canonical form, so "/r/a" and "/r/./a" count as one candidate and the file
        // is not sent twice.
        if (!seen.insert(c).second) continue;
        const std::string parent = parent_path(c);
        const std::string& folder = candidate.folder ? c : parent;
        // The tests on names and nested roots need no disk access and so come before the lstat
        // calls of reached.
        if (walk_skips_folder(root, folder)) continue;
        bool in_nested = false;
        for (const auto& n : nested)
            if (path_under_root(c, n)) in_nested = true;
        if (in_nested) continue;
        auto walked_to = reached(folder);
        if (!walked_to) return err(std::move(walked_to).error());
        if (!*walked_to) continue;
        if (!is_valid_utf8(c)) {
            // Met as the walk meets it: a folder's name always, a file's name when it is media.
            if (!is_valid_utf8(folder) || (has_enabled_extension(c, extensions) && media::media_kind_by_extension(c)))
                non_utf8.skip(c);
            continue;
        }
        // Done before the extension tests, so a folder whose candidates are all non-media files
        // still gets a listing.
        builder.add_folder(folder);
        if (candidate.folder) continue;
        if (!has_enabled_extension(c, extensions)) continue;
        if (!media::media_kind_by_extension(c)) continue;
        platform::EntryStat es;
        es.kind = platform::EntryKind::file;
        if (candidate.facts) {
            // The volume's own record of a plain file, as the index read it: no query needed.
            es.size = candidate.facts->size;
            es.mtime_sec = candidate.facts->mtime_sec;
            es.mtime_nsec = candidate.facts->mtime_nsec;
        } else {
            const auto t = SteadyClock::now();
            struct stat fs {};
            const int rc = ::lstat(c.c_str(), &fs);
            if (timing) result.file_metadata_task_ns += ns_since(t);
            if (rc != 0) return err(ScanError::failure(c + ": " + platform::os_error_text(errno)));
            // A directory where the list promised a file means that the list does not match the
            // disk, so the stage fails instead of passing over the entry.
            if (S_ISDIR(fs.st_mode)) return err(ScanError::failure("candidate is not a file: " + c));
            // Links, FIFOs, sockets and devices are passed over, as the walk passes them over.
            if (!S_ISREG(fs.st_mode)) continue;
            es.size = fs.st_size;
            es.mtime_sec = fs.st_mtim.tv_sec;
            es.mtime_nsec = fs.st_mtim.tv_nsec;
        }
        if (auto s = builder.add_file(parent, file_record_from_stat(file_name(c), es, 0)); !s)
            return err(std::move(s).error());
    }
    // Sends the last, partly filled batch before the listings are handed back.
    if (auto s = builder.flush(); !s) return err(std::move(s).error());
    non_utf8.into(result);
    result.listings = builder.take_sorted(&result.directory_sort_wall_ns, timing);
    if (timing) result.enumerate_wall_ns = ns_since(start);
    return result;
}

}  // namespace

bool has_enabled_extension(std::string_view path, const ExtensionSet& extensions) {
    // An empty set enables no extension at all, and a path without an extension never matches. The
    // extension is lower-cased before the lookup, so the set must hold lower-case entries.
    if (extensions.empty()) return false;
    // One buffer per thread keeps its capacity from call to call, which avoids an allocation for
    // each path.
    thread_local std::string ext;
    file_extension_lower_into(path, ext);
    return !ext.empty() && extensions.count(ext) > 0;
}

// Matches names such as "$RECYCLE.BIN" and ".git"; the full name at the end is compared without
// regard to ASCII case.
bool is_skipped_directory_name(std::string_view name) {
    if (name.empty()) return false;
    return name[0] == '$' || name[0] == '.' || ascii_iequals(name, "System Volume Information");
}

// The root's own components are exempt, so a root inside a hidden folder can still be scanned.
// With root "/mnt/.disk" the first two components are passed, and "/mnt/.disk/a/.git" is skipped
// because of its fourth.
bool walk_skips_folder(std::string_view root, std::string_view folder) {
    std::size_t depth = 0;
    const std::size_t above = component_count(root);
    return any_component(folder, [&](std::string_view name, std::size_t) {
        return ++depth > above && is_skipped_directory_name(name);
    });
}

std::optional<std::string> rescan_folder(std::string_view root, std::string_view folder) {
    std::size_t depth = 0;
    const std::size_t above = component_count(root);
    bool skipped = false;
    std::optional<std::size_t> not_utf8;
    any_component(folder, [&](std::string_view name, std::size_t start) {
        if (++depth <= above) return false;
        // The first hidden or invalid component below the root decides and ends the search. For
        // "/r/X/.git", with X not UTF-8, the result is therefore "/r" and not none.
        skipped = is_skipped_directory_name(name);
        if (!skipped && !is_valid_utf8(name)) not_utf8 = start;
        return skipped || not_utf8.has_value();
    });
    if (skipped) return std::nullopt;
    // Returns the folder that holds the bad name. In "/r/a/X" the name begins at 5, so the first 4
    // characters, "/r/a", remain.
    if (not_utf8) return *not_utf8 <= 1 ? std::string("/") : std::string(folder.substr(0, *not_utf8 - 1));
    return std::string(folder);
}

// Keeps a folder directly followed by everything below it. In plain byte order "/a b" would come
// between "/a" and "/a/b", because a space is smaller than a slash; here "/a/b" comes first.
bool folder_path_less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Compared as unsigned values, so bytes from 0x80 up sort after ASCII on every platform.
        // The added 1 below leaves 0 to the separator alone.
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca == cb) continue;
        // The separator sorts before every other byte.
        const int ka = ca == '/' ? 0 : ca + 1, kb = cb == '/' ? 0 : cb + 1;
        return ka < kb;
    }
    return a.size() < b.size();
}

FileRecord file_record_from_stat(std::string filename, const platform::EntryStat& stat, std::uint64_t folder_index) {
    // Looked up before the name is moved away in the next statement. A name with no known media
    // extension is recorded as a photo.
    const auto kind = media::media_kind_by_extension(filename);
    return file_record_from_stat(std::move(filename), stat, folder_index, kind.value_or(media::MediaKind::photo));
}

FileRecord file_record_from_stat(std::string filename, const platform::EntryStat& stat, std::uint64_t folder_index,
                                 media::MediaKind kind) {
    FileRecord r;
    r.filename = std::move(filename);
    r.folder_index = folder_index;
    r.size = stat.size;
    // A time before 1970 leaves mtime and mtime_ns at their defaults, while the local time below
    // is still computed from it.
    if (stat.mtime_sec >= 0) {
        r.mtime = stat.mtime_sec;
        constexpr std::int64_t kMax = INT64_MAX;
        // The bound is tested by division, because the multiplication itself could overflow. With
        // no nanosecond part, 9,223,372,036 seconds is the last value multiplied out; one second
        // more gives kMax.
        r.mtime_ns = stat.mtime_sec > (kMax - stat.mtime_nsec) / 1'000'000'000
                         ? kMax
                         : stat.mtime_sec * 1'000'000'000 + stat.mtime_nsec;
    }
    // The nanoseconds count forward from the second, so the sum also holds for negative times: -1
    // s with 500,000,000 ns gives -500 ms.
    const std::int64_t utc_ms = stat.mtime_sec * 1000 + stat.mtime_nsec / 1'000'000;
    r.modified_local_ms = media::local_wall_clock_ms(utc_ms);
    r.kind = kind;
    return r;
}

Result<std::string> canonical_scan_path(const std::string& path) {
    if (path.empty() || path[0] != '/') return err("not an absolute path: " + path);
    // Works on the text alone: links are not resolved and the path need not exist. "/r/a/../b/"
    // becomes "/r/b/", and the trim then removes the separator that normalising keeps at the end.
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    return trim_path_separators(normal);
}

bool path_under_root(std::string_view path, std::string_view root) { return path_is_within(path, root); }

bool same_path_key(std::string_view a, std::string_view b) { return path_key(a) == path_key(b); }

// For root "/r" and the list "/r", "/r/a", "/s" the result is "/r/a". The policy plays no part, so
// an excluded root below this one is left out of the scan in the same way. An entry that is not an
// absolute path is passed over.
std::vector<std::string> nested_roots_of(const std::string& root, const std::vector<roots::RootSetting>& roots) {
    std::vector<std::string> out;
    for (const auto& r : roots) {
        auto canon = canonical_scan_path(r.path);
        if (!canon) continue;
        if (!same_path_key(*canon, root) && path_under_root(*canon, root)) out.push_back(*canon);
    }
    return out;
}

ScanStatus send_scan_batch(const ScanControl& control, Sender<EnumeratorMessage>& sender,
                           std::vector<EnumeratedFile> batch) {
    // Checked before each send, so after a cancel no further batch goes out. A failed send means
    // that the receiving end is gone and is reported as its own kind of error.
    if (auto c = check_scan_cancel_or_pause(control); !c) return c;
    if (!sender.send(EnumeratorMessage{EnumeratorBatch{std::move(batch)}})) return err(ScanError::consumer_stopped());
    return {};
}

ScanResult<EnumerationResult> walk_root(const std::string& root, const std::vector<roots::RootSetting>& roots,
                                        const ExtensionSet& extensions, bool timing, const ScanControl& control,
                                        Sender<EnumeratorMessage>& sender, const platform::WalkSeams& seams) {
    const auto start = SteadyClock::now();
    EnumerationResult result;
    const auto nested = nested_roots_of(root, roots);
    ListingBuilder builder(control, sender);
    NonUtf8Names non_utf8;
    // The walk's callback can return only an action, so the error that made it stop is kept here
    // and picked up after the walk.
    std::optional<ScanError> stop_error;
    std::string ext;  // reused for every file

    auto visit = [&](const platform::WalkEntry& e) -> platform::WalkAction {
        using platform::EntryKind;
        using platform::WalkAction;
        if (auto c = check_scan_cancel_or_pause(control); !c) {
            stop_error = std::move(c).error();
            return WalkAction::stop;
        }
        // The root is accepted before any name test, so a root that is itself hidden is still
        // walked.
        if (e.depth == 0) {
            builder.add_folder(root);
            return WalkAction::proceed;
        }
        if (e.stat.kind == EntryKind::directory) {
            for (const auto& n : nested)
                if (same_path_key(e.path, n)) return WalkAction::skip_subtree;
            // Tested before the UTF-8 check, so a hidden folder with an invalid name is skipped
            // without being reported.
            if (is_skipped_directory_name(e.name())) return WalkAction::skip_subtree;
            if (!is_valid_utf8(e.name())) {
                non_utf8.skip(e.path);
                // Recorded as well as skipped, so the result shows that the contents of this
                // folder are unknown and not empty.
                result.unvisited_subtrees.push_back(e.path);
                return WalkAction::skip_subtree;
            }
            // A mount point gets no listing here; one would appear only if the walker goes on to
            // deliver a media file directly inside it.
            if (!e.mount_point) builder.add_folder(e.path);
            return WalkAction::proceed;
        }
        if (e.stat.kind != EntryKind::file) return WalkAction::proceed;
        // has_enabled_extension and media_kind_by_extension, on one lower-cased extension.
        file_extension_lower_into(e.path, ext);
        if (ext.empty() || !extensions.count(ext)) {
            // Only files without an enabled extension reach this test. They are collected by path
            // for the caller and nothing is removed here.
            if (sidecar::temp_name_writer(e.name(), sidecar::kSidecarFileName))
                result.sidecar_temp_files.push_back(e.path);
            return WalkAction::proceed;
        }
        const auto kind = media::media_kind_of_lowercase_extension(ext);
        if (!kind) return WalkAction::proceed;
        const std::string_view name = e.name();
        if (!is_valid_utf8(name)) {
            non_utf8.skip(e.path);
            return WalkAction::proceed;
        }
        // Drops the name and the slash before it: "/r/a.jpg" has 8 characters, minus 5 and 1
        // leaves "/r". For a file directly under "/" nothing remains, and the call below puts "/"
        // in its place.
        const std::string_view parent = std::string_view(e.path).substr(0, e.path.size() - name.size() - 1);
        if (auto s = builder.add_file(parent.empty() ? std::string_view("/") : parent,
                                      file_record_from_stat(std::string(name), e.stat, 0, *kind));
            !s) {
            stop_error = std::move(s).error();
            return WalkAction::stop;
        }
        return WalkAction::proceed;
    };

    auto walked = platform::walk_directory_tree(root, visit, seams);
    if (!walked) {
        const auto& f = walked.error();
        return err(ScanError::failure("cannot read folder: " + f.path, platform::os_error_text(f.error)));
    }
    // A stop without a stored error did not come from the callback's own checks and is reported as
    // a cancel.
    if (walked->stopped) return err(stop_error ? std::move(*stop_error) : ScanError::cancelled());
    for (auto& p : walked->unvisited_subtrees) result.unvisited_subtrees.push_back(std::move(p));
    // Folders that could not be read do not fail the scan; they are logged and returned beside the
    // listings.
    for (const auto& f : walked->unreadable) {
        diagnostic_line("[scan] folder skipped, it cannot be read: " + f.text());
        result.unreadable_folders.push_back(
            FolderFailure{FolderFailure::Kind::unreadable, f.path, platform::os_error_text(f.error)});
    }
    result.root_dev = walked->root_dev;
    result.root_ino = walked->root_ino;
    non_utf8.into(result);
    if (auto s = builder.flush(); !s) return err(std::move(s).error());
    // Needs the complete list, with the subtrees refused by the callback and those the walker gave
    // up on. Only listings are dropped; batches already sent stay sent.
    builder.drop_under(result.unvisited_subtrees);
    result.listings = builder.take_sorted(&result.directory_sort_wall_ns, timing);
    if (timing) result.enumerate_wall_ns = ns_since(start);
    return result;
}

void enumerate_root_candidates(EnumeratorInputs in) {
    // Each way out of this function calls this exactly once, so a receiver that is still there
    // gets one closing message, also after an error. A failed send is ignored because nobody is
    // left to tell.
    auto finish = [&](ScanResult<EnumerationResult> outcome, std::optional<std::string> reason, std::string source) {
        (void)in.sender.send(EnumeratorMessage{EnumeratorFinished{std::move(outcome), std::move(reason), std::move(source)}});
    };
    if (!in.candidates) {
        auto r = walk_root(in.root, in.roots, in.extensions, in.stage_timing, in.control, in.sender, in.seams);
        finish(std::move(r), std::nullopt, "walk");
        return;
    }
    auto staged = candidate_stage(in.root, in.roots, *in.candidates, in.extensions, in.stage_timing, in.control,
                                  in.sender);
    if (staged) {
        finish(std::move(staged), std::nullopt, "ntfs_candidates");
        return;
    }
    const ScanError& e = staged.error();
    // A cancel or a vanished receiver ends the job here; only a real failure of the candidate
    // stage is worth a full walk.
    if (e.kind != ScanErrorKind::failed) {
        finish(std::move(staged), std::nullopt, "walk");
        return;
    }
    const std::string reason = e.message;
    // Goes out before the walk starts because the candidate stage may already have sent batches.
    // The walk begins again from the root and can send the same files a second time, so the
    // receiver has to hear of the change first.
    if (!in.sender.send(EnumeratorMessage{EnumeratorFallback{reason}})) {
        finish(err(ScanError::consumer_stopped()), reason, "walk_fallback");
        return;
    }
    auto r = walk_root(in.root, in.roots, in.extensions, in.stage_timing, in.control, in.sender, in.seams);
    finish(std::move(r), reason, "walk_fallback");
}

}  // namespace kestil::indexer
