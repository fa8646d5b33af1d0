// Reading, re-keying and rewriting once-scans.json.
#include "indexer/scan/once_scan_journal.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "common/diagnostic_line.h"
#include "common/json_writer.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "indexer/roots/file_bytes.h"
#include "indexer/roots/root_paths.h"
#include "platform/os_error.h"
#include "userdata/sidecar/atomic_write.h"

namespace kestil::scan {

namespace {

Result<RootKeySet> read_fields(const nlohmann::json& version, const nlohmann::json& roots) {
    // A negative number and a fraction are refused, and so is `1.0`, which the parser holds as a
    // floating-point value.
    if (!version.is_number_unsigned() && !(version.is_number_integer() && version.get<std::int64_t>() >= 0))
        return err("invalid type for `version`, expected a non-negative integer");
    if (!roots.is_array()) return err("invalid type for `roots`, expected a sequence");
    RootKeySet keys;
    for (const auto& item : roots) {
        if (!item.is_string()) return err("invalid type for an entry of `roots`, expected a string");
        // Stored paths are made canonical again on reading, so two entries that now lead to the
        // same directory merge into one key.
        keys.insert(canonical_root_key(item.get<std::string>()));
    }
    // The version is compared after the types are checked: version 2 with a `roots` that is not an
    // array is reported as a wrong type, not as an unsupported version.
    if (version.get<std::uint64_t>() != 1) return err(kUnsupportedJournalVersion);
    return keys;
}

void print_line(const std::function<void(const std::string&)>& diagnostic, const std::string& line) {
    if (diagnostic) {
        diagnostic(line);
    } else {
        diagnostic_line(line);
    }
}

}  // namespace

std::string once_scan_journal_path(std::string_view data_dir) { return join_path(data_dir, "once-scans.json"); }

std::string canonical_root_key(std::string_view path) {
    auto canonical = roots::canonical_path(path);
    // A path that cannot be resolved, for instance because it does not exist, is used as given, so
    // a key is produced in any case.
    return canonical ? std::move(canonical).value() : std::string(path);
}

Status write_once_scan_journal(const std::string& file, const RootKeySet& keys) {
    // No pending roots means no file, and a file that is already gone counts as success.
    if (keys.empty()) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            return err("could not remove " + file + ": " + platform::os_error_text(errno));
        return {};
    }
    JsonWriter w;
    // One root gives `{"version":1,"roots":["/photos"]}`, the object form that
    // parse_once_scan_journal reads back.
    w.begin_object().key("version").unsigned_integer(1).key("roots").begin_array();
    for (const auto& key : keys) {  // std::set<std::string> is already in byte order
        // Checked before the file is replaced, so one bad path fails the whole write and leaves
        // the old journal as it was.
        if (!is_valid_utf8(key)) return err("one-time scan journal: root path is not valid UTF-8");
        w.string(key);
    }
    w.end_array().end_object();
    return sidecar::replace_file_atomically(file, w.str());
}

// The lock is held across the file write, so concurrent calls on one journal reach the file in the
// order they change the set. If the write fails the set is put back, so memory does not claim what
// was not saved.
Status set_once_scan_journal_entry(OnceScanJournal& journal, std::string_view root_path, bool add) {
    auto keys = journal.keys.lock();
    if (keys.poisoned()) {
        keys.release();
        return err(kJournalLockPoisoned);
    }
    std::string key = canonical_root_key(root_path);
    if (add) {
        auto [it, inserted] = keys->insert(key);
        // Adding a root that is present, like removing one that is absent below, changes nothing
        // and writes no file.
        if (!inserted) return {};
        if (auto w = write_once_scan_journal(journal.path, *keys); !w) {
            keys->erase(it);
            return w;
        }
    } else {
        if (keys->erase(key) == 0) return {};
        if (auto w = write_once_scan_journal(journal.path, *keys); !w) {
            // The key can be moved back in because nothing uses it afterwards.
            keys->insert(std::move(key));
            return w;
        }
    }
    return {};
}

Result<RootKeySet> parse_once_scan_journal(std::string_view text) {
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return err("not valid JSON");
    // The array form is accepted too, by position: `[1, ["/photos"]]` reads the same as the object
    // with named fields.
    if (doc.is_array()) {
        if (doc.size() != 2) return err("invalid length " + std::to_string(doc.size()) + ", expected 2 elements");
        return read_fields(doc[0], doc[1]);
    }
    if (!doc.is_object()) return err("invalid type, expected an object");
    auto version = doc.find("version");
    if (version == doc.end()) return err("missing field `version`");
    auto roots = doc.find("roots");
    if (roots == doc.end()) return err("missing field `roots`");
    return read_fields(*version, *roots);
}

// Never fails: whatever goes wrong ends in an empty set and a diagnostic line, so startup can go
// on.
RootKeySet load_once_scan_journal(const std::string& file, const std::function<void(const std::string&)>& diagnostic) {
    auto bytes = roots::read_whole_file(file);
    // A file that cannot be read is left in place, unlike one that is read but cannot be parsed,
    // which is moved aside below.
    if (!bytes) {
        print_line(diagnostic, "[startup] one-time scan journal unreadable, starting with none: " + bytes.error());
        return {};
    }
    // No content to parse is not an error and prints nothing; the journal is removed whenever its
    // last root is.
    if (!*bytes) return {};
    auto keys = parse_once_scan_journal(**bytes);
    if (keys) return std::move(keys).value();

    const std::string aside = file + ".corrupt";
    std::string line = "[startup] one-time scan journal reset (" + keys.error() + ")";
    // The rename replaces an earlier `.corrupt` file, so at most one is kept. If it fails, the bad
    // journal stays where it is and the set still starts empty.
    if (::rename(file.c_str(), aside.c_str()) == 0) {
        line += "; the old file was kept as " + aside;
    } else {
        line += "; the old file could not be moved aside: " + platform::os_error_text(errno);
    }
    print_line(diagnostic, line);
    return {};
}

}  // namespace kestil::scan
