// The own-write echo registry: the sidecars this process wrote (or removed, once no entry was left)
// in the last 5 s, with the size and modification time each write left, so the folder watcher can
// drop the change notices that our own writes cause. Paths match byte for byte as written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestil::sidecar {

class EchoRegistry {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kWindow{5};

    EchoRegistry();
    explicit EchoRegistry(Clock clock);

    // Records what the file at `sidecar_path` looks like now; nothing when its metadata cannot be read.
    void register_write(std::string_view sidecar_path);
    // Records that we removed the file at `sidecar_path`.
    void register_removal(std::string_view sidecar_path);
    // True when `changed_path` names a sidecar recorded within the window whose size and
    // modification time are still those of the recorded write, or that we removed and that is
    // still absent. Purges older entries first.
    bool is_echo(std::string_view changed_path);

    std::size_t size();

private:
    struct Stamp {
        std::uint64_t size = 0;
        // Nanosecond time split in two; absent when the time lies before 1970.
        std::optional<std::pair<std::int64_t, std::int64_t>> modified;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        std::optional<Stamp> stamp;  // none: we removed the file
        std::chrono::steady_clock::time_point recorded_at;
    };
    static std::optional<Stamp> stamp_of(const std::string& path);
    void record(std::string_view sidecar_path, std::optional<Stamp> stamp);

    Clock clock_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

// The process-wide registry, created on first use.
void register_own_sidecar_write(std::string_view sidecar_path);
void register_own_sidecar_removal(std::string_view sidecar_path);
bool is_own_sidecar_echo(std::string_view changed_path);

}  // namespace kestil::sidecar
