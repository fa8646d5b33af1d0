// The sidecar read-modify-write procedure. The document is only changed on disk by the final
// rename or the deletion, so every failure before them leaves the old file as it was.
#include "userdata/sidecar/update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/diagnostic_line.h"
#include "platform/os_error.h"
#include "userdata/sidecar/atomic_write.h"
#include "userdata/sidecar/document_rewrite.h"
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
SidecarResult<SidecarRewrite> load_for_update(const std::string& path) {
    struct stat st {};
    // Not followed: a link in the sidecar's place is refused by the read, never written through
    // or replaced.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return SidecarRewrite::fresh();
        return err(SidecarError{platform::os_error_text(errno), std::nullopt, false});
    }
    auto text = read_sidecar_text(path);
    if (!text) return err(std::move(text).error());
    return SidecarRewrite::parse(std::move(text).value());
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
    SidecarRewrite& doc = *loaded;

    for (std::size_t i = 0; i < file_names.size(); ++i) {
        auto entry = doc.entry(file_names[i]);
        if (!entry) return err(std::move(entry).error());
        if (!(*entry)->is_object()) {
            if (mode == UpdateMode::Record) return err(keyed_error("sidecar.invalid_file_item"));
            continue;
        }
        change(i, **entry);
    }

    if (mode == UpdateMode::Patch) {
        doc.drop_empty_entries();
        if (doc.holds_nothing()) return delete_sidecar(path);
    }

    auto text = doc.text(kMaxSidecarBytes);
    if (!text) return err(std::move(text).error());
    // A sidecar the readers would refuse is never written: the old one stays, still readable.
    if (text->size() > kMaxSidecarBytes)
        return err(keyed_error_with("sidecar.too_large", {{"limit", std::to_string(kMaxSidecarBytes >> 20)}},
                                    "more than " + std::to_string(kMaxSidecarBytes) + " bytes to write"));
    if (auto written = replace_file_atomically(path, *text); !written) return err(plain_error(std::move(written).error()));
    // The hidden attribute needs nothing here: the leading dot already hides the file.
    register_own_sidecar_write(path);
    return sidecar_mtime_ms(folder);
}

}  // namespace

SidecarResult<SidecarTime> update_folder_sidecar(const std::string& folder, UpdateMode mode,
                                                 const std::vector<std::string>& file_names,
                                                 const EntryChange& change) {
    auto result = [&]() -> SidecarResult<SidecarTime> {
        auto guard = sidecar_lock().lock();
        if (guard.poisoned()) return err(plain_error(kSidecarLockPoisonedText));
        return update_locked(folder, mode, file_names, change);
    }();
    // Callers name the folder to the page; the reason is written here, once for every writer.
    if (!result) diagnostic_line("[library] sidecar of " + folder + " not written: " + result.error().chain());
    return result;
}

SidecarTime sidecar_mtime_ms(const std::string& folder) {
    struct stat st {};
    if (::stat(sidecar_path(folder).c_str(), &st) != 0) return std::nullopt;
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

}  // namespace kestil::sidecar
