// Recording our own sidecar writes and recognising the watcher notices they cause.
#include "userdata/sidecar/echo_registry.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/path_key.h"
#include "library/db.h"
#include "userdata/sidecar/format.h"

namespace kestil::sidecar {

namespace {
}  // namespace

// Remembers, by path, what each own write or removal left on disk and later compares a changed
// path with it. Both register calls end in record(), which dates the entry with the injected
// clock; is_echo() drops old entries by the same clock, then compares fresh file metadata with the
// stored stamp. The stamp is taken at the moment of the call, so a write has to be registered once
// the file is in its final state. One mutex guards the map, and the free functions at the end
// share a single registry.
EchoRegistry::EchoRegistry() : EchoRegistry([] { return std::chrono::steady_clock::now(); }) {}

EchoRegistry::EchoRegistry(Clock clock) : clock_(std::move(clock)) {}

std::optional<EchoRegistry::Stamp> EchoRegistry::stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    Stamp stamp;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) stamp.modified = std::pair<std::int64_t, std::int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return stamp;
}

void EchoRegistry::register_write(std::string_view sidecar_path) {
    auto stamp = stamp_of(std::string(sidecar_path));
    // An empty stamp must not reach record(), where it would mean a removal.
    if (!stamp) return;
    record(sidecar_path, std::move(stamp));
}

void EchoRegistry::register_removal(std::string_view sidecar_path) { record(sidecar_path, std::nullopt); }

void EchoRegistry::record(std::string_view sidecar_path, std::optional<Stamp> stamp) {
    std::string key(sidecar_path);
    std::lock_guard lock(mutex_);
    // A later write or removal of the same path replaces the earlier entry and restarts its
    // window.
    entries_[key] = Entry{std::move(stamp), clock_()};
}

bool EchoRegistry::is_echo(std::string_view changed_path) {
    // Ordinary media changes cost one name comparison.
    if (file_name(changed_path) != kSidecarFileName) return false;
    std::string path(changed_path);
    std::string key(path);
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return false;
    const auto now = clock_();
    // An entry exactly 5 s old stays, one older goes. The first test keeps entries dated at or
    // after now.
    std::erase_if(entries_, [&](const auto& kv) {
        return kv.second.recorded_at < now && now - kv.second.recorded_at > kWindow;
    });
    // A match leaves the entry in place, so further notices of the same write are recognised too.
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    // A removal of ours is echoed while the file stays away; one made anew is someone else's.
    if (!it->second.stamp) {
        struct stat st {};
        // Only ENOENT proves absence; after any other failure the notice counts as foreign.
        return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    }
    auto current = stamp_of(path);
    return current && *current == *it->second.stamp;
}

std::size_t EchoRegistry::size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

namespace {
EchoRegistry& process_registry() {
    static EchoRegistry registry;
    return registry;
}
}  // namespace

void register_own_sidecar_write(std::string_view sidecar_path) { process_registry().register_write(sidecar_path); }

void register_own_sidecar_removal(std::string_view sidecar_path) { process_registry().register_removal(sidecar_path); }

bool is_own_sidecar_echo(std::string_view changed_path) { return process_registry().is_echo(changed_path); }

}  // namespace kestil::sidecar
