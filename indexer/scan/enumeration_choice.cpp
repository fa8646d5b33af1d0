// The enumeration choice for root scans.
#include "indexer/scan/enumeration_choice.h"

#include "common/i18n.h"
#include "indexer/roots/root_paths.h"

namespace kestil::scan {

namespace {

RootEnumeration walk() { return RootEnumeration{}; }

RootEnumeration walk_because(std::string reason) {
    return RootEnumeration{RootEnumeration::Kind::WalkWithReason, std::move(reason), {}};
}

// A root without a key, or a poisoned lock, counts as not small, so the choice goes on to the
// volume checks instead of stopping here.
bool is_small_root(FastIndexAccess& fx, const std::string& root) {
    auto key = fx.root_key(root);
    if (!key) return false;
    auto small = fx.memory().small_roots.lock();
    if (small.poisoned()) return false;
    return small->count(*key) != 0;
}

RootEnumeration fast_path(FastIndexAccess& fx, const std::string& root, const std::string& volume,
                          std::uint64_t generation) {
    using Kind = FastIndexAccess::FastPathResult::Kind;
    // Generation goes along because the session may have changed since the caller read it. Busy
    // and Changed then end in a plain walk without a reason, while a missing slot or session gives
    // one.
    auto result = fx.enumerate_if_free(root, volume, generation);
    switch (result.kind) {
        case Kind::SlotUnavailable: return walk_because(i18n::tr("app.fast_index_status_unavailable"));
        case Kind::NoSession: return walk_because(i18n::tr("app.fast_index_finished"));
        case Kind::Busy:
        case Kind::Changed: return walk();
        case Kind::Enumerated: break;
    }
    // Only Enumerated gets this far; a failed enumeration still leads to a walk, with its error
    // text as the reason.
    if (!result.paths) return walk_because(result.paths.error());
    return RootEnumeration{RootEnumeration::Kind::Candidates, {}, std::move(result.paths).value()};
}

void start_warmup(FastIndexAccess& fx, const std::string& root, const std::string& volume,
                  std::uint64_t generation) {
    // Captures `fx` and `volume` by reference, so it must run before this function returns.
    auto claim = [&fx, &volume, generation]() {
        auto warmups = fx.memory().volume_warmup.lock();
        if (warmups.poisoned()) return false;
        // Checked again here, since the index may have been turned off or moved to another
        // generation after the caller looked.
        if (!fx.enabled() || fx.generation() != generation) return false;
        auto it = warmups->find(volume);
        // An entry of this generation blocks a new claim in any state, Failed included. With a
        // Failed entry at generation 3, a claim for 3 is refused, but one for 4 overwrites it with
        // Warming.
        if (it != warmups->end() && it->second.generation == generation) return false;
        (*warmups)[volume] = VolumeWarmup{WarmupState::Warming, generation};
        return true;
    };
    fx.start_warmup(root, volume, generation, claim);
}

}  // namespace

std::optional<std::string> NoFastIndex::root_key(const std::string& root) {
    auto canonical = roots::canonical_path(root);
    if (!canonical) return std::nullopt;
    return std::move(canonical).value();
}

void NoFastIndex::set_status_message(std::optional<std::string> message) {
    auto guard = message_.lock();
    if (guard.poisoned()) return;
    *guard = std::move(message);
}

FastIndexSnapshot NoFastIndex::snapshot() {
    auto guard = message_.lock();
    return FastIndexSnapshot{true, false, false, guard.poisoned() ? std::nullopt : *guard};
}

RootEnumeration choose_root_enumeration(FastIndexAccess& fx, const std::string& root) {
    const bool enabled = fx.enabled();
    const bool small = is_small_root(fx, root);
    const bool indexable = fx.is_indexable_volume(root);
    if (!enabled) return walk();
    if (small) return walk_because(i18n::tr("app.small_root_reason"));
    if (!indexable) return walk_because(i18n::tr("app.regular_scan_folder"));
    auto volume = fx.volume_key(root);
    if (!volume) return walk_because(i18n::tr("app.regular_scan_folder"));

    // Read once, so that the lookup, the fast path and the warm-up all judge by the same
    // generation.
    const std::uint64_t generation = fx.generation();
    std::optional<VolumeWarmup> entry;
    {
        // The entry is copied out and the lock released at the end of this block, because the
        // warm-up's claim locks the same map again.
        auto warmups = fx.memory().volume_warmup.lock();
        if (warmups.poisoned()) return walk();
        auto it = warmups->find(*volume);
        if (it != warmups->end() && it->second.generation == generation) entry = it->second;
    }
    if (entry && entry->state == WarmupState::Ready) return fast_path(fx, root, *volume, generation);
    // Warming and Failed entries start nothing. The scan that starts a warm-up still walks; a
    // later one can take the candidates once the entry is Ready.
    if (!entry) start_warmup(fx, root, *volume, generation);
    return walk();
}

void update_small_roots(FastIndexAccess& fx, const std::string& root, const ScanTotals& totals) {
    auto key = fx.root_key(root);
    if (!key) return;
    auto small = fx.memory().small_roots.lock();
    if (small.poisoned()) return;
    // Both limits are inclusive and both must hold: 4096 files in 32 folders is small, 4096 files
    // in 33 is not. A root that outgrows them is erased below and can use the index again.
    if (totals.files <= kSmallRootMaxFiles && totals.folders <= kSmallRootMaxFolders) {
        small->insert(*key);
    } else {
        small->erase(*key);
    }
}

}  // namespace kestil::scan
