// How a root scan finds its files: a directory walk, or the candidate list the fast index
// enumerated for the root's volume. The choice remembers two things between scans: which roots
// were small at their last scan (those always walk), and which volumes the fast index has warmed
// up under its current session. Directory rescans always walk and never come here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/poison_mutex.h"
#include "common/result.h"
#include "indexer/scan/root_scanner.h"
#include "indexer/scan/scan_candidate.h"
#include "indexer/scan/scan_events.h"

namespace kestil::scan {

inline constexpr std::uint64_t kSmallRootMaxFiles = 4096;
inline constexpr std::uint64_t kSmallRootMaxFolders = 32;

struct RootEnumeration {
    enum class Kind { PlainWalk, WalkWithReason, Candidates };
    Kind kind = Kind::PlainWalk;
    std::string reason;               // WalkWithReason
    CandidateList paths;              // Candidates
};

enum class WarmupState : std::uint8_t { Warming = 0, Ready = 1, Failed = 2 };
struct VolumeWarmup {
    WarmupState state = WarmupState::Warming;
    std::uint64_t generation = 0;
};

// Kept inside the fast-index state: the warm-up writes Ready or Failed into `volume_warmup`.
struct EnumerationMemory {
    PoisonMutex<std::set<std::string>> small_roots;
    PoisonMutex<std::map<std::string, VolumeWarmup>> volume_warmup;
};

// What the choice needs of the fast index. Implemented by the fast index; NoFastIndex stands in
// while it is off or absent.
class FastIndexAccess {
public:
    virtual ~FastIndexAccess() = default;
    virtual EnumerationMemory& memory() = 0;
    virtual bool enabled() = 0;
    virtual std::uint64_t generation() = 0;
    // The key of a root in `small_roots`; none when the path cannot be made canonical.
    virtual std::optional<std::string> root_key(const std::string& root) = 0;
    // Whether the root lies on a volume the fast index can enumerate; false on any failure.
    virtual bool is_indexable_volume(const std::string& root) = 0;
    // The key of the root's volume; none when it cannot be told.
    virtual std::optional<std::string> volume_key(const std::string& root) = 0;

    // The fast path, on a volume already warmed up under `generation`.
    struct FastPathResult {
        enum class Kind { SlotUnavailable, NoSession, Busy, Changed, Enumerated } kind = Kind::Busy;
        Result<CandidateList> paths = CandidateList{};  // Enumerated
    };
    // Takes the session lock only when it is free; while holding it, and only when the fast index
    // is still enabled under `generation`, enumerates the root through the helper and records the
    // outcome for the volume (Ready or Failed, and the status message).
    virtual FastPathResult enumerate_if_free(const std::string& root, const std::string& volume,
                                             std::uint64_t generation) = 0;
    // Starts a warm-up of the volume under the fast index's lifecycle lock unless it is shutting
    // down, off or of another generation. `claim` must be called first under that lock: it
    // inserts the Warming entry and returns false when another scan already did (then nothing
    // starts). Without a usable session the volume is recorded as Failed instead.
    virtual void start_warmup(const std::string& root, const std::string& volume, std::uint64_t generation,
                              const std::function<bool()>& claim) = 0;

    // The status message shown by the page, and the payload of "fast-index-changed".
    virtual void set_status_message(std::optional<std::string> message) = 0;
    virtual FastIndexSnapshot snapshot() = 0;
};

// The fast index of a build or a machine without one: never enabled, roots keyed by their
// canonical path, a status message of its own.
class NoFastIndex final : public FastIndexAccess {
public:
    EnumerationMemory& memory() override { return memory_; }
    bool enabled() override { return false; }
    std::uint64_t generation() override { return 0; }
    std::optional<std::string> root_key(const std::string& root) override;
    bool is_indexable_volume(const std::string&) override { return false; }
    std::optional<std::string> volume_key(const std::string&) override { return std::nullopt; }
    FastPathResult enumerate_if_free(const std::string&, const std::string&, std::uint64_t) override { return {}; }
    void start_warmup(const std::string&, const std::string&, std::uint64_t, const std::function<bool()>&) override {}
    void set_status_message(std::optional<std::string> message) override;
    FastIndexSnapshot snapshot() override;

private:
    EnumerationMemory memory_;
    PoisonMutex<std::optional<std::string>> message_;
};

// Walk, walk with a reason, or the candidates. May start one warm-up.
RootEnumeration choose_root_enumeration(FastIndexAccess& fast_index, const std::string& root);

// After a successful root scan: the root is small when it held at most 4096 files and 32 folders.
void update_small_roots(FastIndexAccess& fast_index, const std::string& root, const ScanTotals& totals);

}  // namespace kestil::scan
