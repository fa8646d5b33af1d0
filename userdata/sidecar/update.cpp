// The sidecar read-modify-write procedure. The document is only changed on disk by the final
// rename or the deletion, so every failure before them leaves the old file as it was.
#include "userdata/sidecar/update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "userdata/sidecar/atomic_write.h"
#include "userdata/sidecar/echo_registry.h"
#include "userdata/sidecar/file_io.h"
#include "userdata/sidecar/format.h"
#include "userdata/sidecar/limits.h"
#include "userdata/sidecar/lock.h"

namespace kestil::sidecar {

using nlohmann::json;

namespace {

// The current document, or a fresh one when there is no sidecar yet. Only a file that is truly
// absent starts fresh: any other failure to look at it must not let a write replace it.
SidecarResult<json> load_for_update(const std::string& path) {
    struct stat st {};
    // Not followed: a link in the sidecar's place is refused by the read, never written through
    // or replaced.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return fresh_document();
        return err(SidecarError{platform::os_error_text(errno), std::nullopt, false});
    }
    auto text = read_sidecar_text(path);
    if (!text) return err(std::move(text).error());
    auto doc = parse_sidecar_json(*text);
    if (!doc) return err(std::move(doc).error());
    if (!doc->is_object()) return err(keyed_error("sidecar.invalid_format"));
    return std::move(doc).value();
}

void drop_empty_entries(json& files) {
    for (auto it = files.begin(); it != files.end();) {
        if (it->is_object() && it->empty())
            it = files.erase(it);
        else
            ++it;
    }
}

SidecarResult<SidecarTime> delete_sidecar(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return SidecarTime{};
        return err(SidecarError{platform::os_error_text(errno), std::nullopt, false});
    }
    register_own_sidecar_removal(path);
    return SidecarTime{};
}

SidecarResult<SidecarTime> update_locked(const std::string& folder, UpdateMode mode,
                                         const std::vector<std::string>& file_names, const EntryChange& change) {
    const std::string path = sidecar_path(folder);
    remove_stale_temp_files(path);
    auto loaded = load_for_update(path);
    if (!loaded) return err(std::move(loaded).error());
    json doc = std::move(loaded).value();

    auto files_it = doc.find("files");
    if (files_it == doc.end()) {
        doc["files"] = json::object();
        files_it = doc.find("files");
    } else if (!files_it->is_object()) {
        return err(keyed_error("sidecar.invalid_files"));
    }
    json& files = *files_it;

    for (std::size_t i = 0; i < file_names.size(); ++i) {
        auto it = files.find(file_names[i]);
        if (it == files.end()) it = files.emplace(file_names[i], json::object()).first;
        json& entry = *it;
        if (!entry.is_object()) {
            if (mode == UpdateMode::Record) return err(keyed_error("sidecar.invalid_file_item"));
            continue;
        }
        change(i, entry);
    }

    if (mode == UpdateMode::Patch) {
        drop_empty_entries(files);
        if (files.empty() && doc.size() <= 2) return delete_sidecar(path);
    }

    auto text = write_sidecar_text(doc);
    if (!text) return err(plain_error(std::move(text).error()));
    // A sidecar the readers would refuse is never written: the old one stays, still readable.
    if (text->size() > kMaxSidecarBytes)
        return err(keyed_error_with("sidecar.too_large", {{"limit", std::to_string(kMaxSidecarBytes >> 20)}},
                                    std::to_string(text->size()) + " bytes to write"));
    if (auto written = replace_file_atomically(path, *text); !written) return err(plain_error(std::move(written).error()));
    // The hidden attribute needs nothing here: the leading dot already hides the file.
    register_own_sidecar_write(path);
    return sidecar_mtime_ms(folder);
}

}  // namespace

SidecarResult<SidecarTime> update_folder_sidecar(const std::string& folder, UpdateMode mode,
                                                 const std::vector<std::string>& file_names,
                                                 const EntryChange& change) {
    auto guard = sidecar_lock().lock();
    if (guard.poisoned()) return err(plain_error(kSidecarLockPoisonedText));
    return update_locked(folder, mode, file_names, change);
}

SidecarTime sidecar_mtime_ms(const std::string& folder) {
    struct stat st {};
    if (::stat(sidecar_path(folder).c_str(), &st) != 0) return std::nullopt;
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

}  // namespace kestil::sidecar
