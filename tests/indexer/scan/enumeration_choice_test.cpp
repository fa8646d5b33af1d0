// The enumeration choice for root scans: when a scan walks, walks with a reason, or takes the
// fast index's candidates; one warm-up per volume and session; the small-root bounds.
#include <gtest/gtest.h>

#include "common/i18n.h"
#include "fake_fast_index.h"
#include "indexer/scan/enumeration_choice.h"

namespace kestil::scan {
namespace {

using testing::FakeFastIndex;
using Kind = RootEnumeration::Kind;
using FastKind = FastIndexAccess::FastPathResult::Kind;

// Checks how a root scan chooses its way of enumerating and what is remembered between scans, with
// FakeFastIndex standing in for the index. choose_root_enumeration consults the fake's switches
// and its memory of small roots and volume warm-ups; the tests look at the returned kind, reason
// and paths and at the fake's counters. update_small_roots writes scan totals into the same
// memory, so one scan's size affects the next choice. The locale is set to English first, because
// reasons are compared as displayed text.
class EnumerationChoice : public ::testing::Test {
protected:
    void SetUp() override { (void)i18n::set_locale("en"); }
    // The locale is not part of the fixture object and would outlast the test, so it is set here
    // for whatever runs next.
    void TearDown() override { (void)i18n::set_locale("ja"); }
    FakeFastIndex fx;
    const std::string root = "/v/photos";
};

ScanTotals totals(std::uint64_t files, std::uint64_t folders) {
    ScanTotals t;
    t.files = files;
    t.folders = folders;
    return t;
}

TEST_F(EnumerationChoice, ReasonsToWalk) {
    struct Case {
        const char* name;
        std::function<void(FakeFastIndex&, const std::string&)> setup;
        Kind kind;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"fast index off", [](FakeFastIndex& f, const std::string&) { f.on = false; }, Kind::PlainWalk, ""},
        {"small root",
         [](FakeFastIndex& f, const std::string& r) { update_small_roots(f, r, totals(4096, 32)); },
         Kind::WalkWithReason, "This small folder will be checked with a regular scan."},
        {"volume the index cannot read", [](FakeFastIndex& f, const std::string&) { f.indexable = false; },
         Kind::WalkWithReason, "A regular scan will be used for this folder."},
        {"volume that cannot be told", [](FakeFastIndex& f, const std::string&) { f.volume.reset(); },
         Kind::WalkWithReason, "A regular scan will be used for this folder."},
        {"no session", [](FakeFastIndex& f, const std::string&) {
             // The volume has to be ready before the session matters: while it is still warming up
             // the scan walks without asking for the fast path.
             f.set_volume_state(WarmupState::Ready, 1);
             f.fast_path.kind = FastKind::NoSession;
         }, Kind::WalkWithReason, "Fast indexing has finished."},
        {"session slot unavailable", [](FakeFastIndex& f, const std::string&) {
             f.set_volume_state(WarmupState::Ready, 1);
             f.fast_path.kind = FastKind::SlotUnavailable;
         }, Kind::WalkWithReason, "Could not get the fast indexing status."},
        {"session busy", [](FakeFastIndex& f, const std::string&) {
             f.set_volume_state(WarmupState::Ready, 1);
             // A busy session gives a plain walk with no reason to show, unlike a missing session
             // or an unavailable slot.
             f.fast_path.kind = FastKind::Busy;
         }, Kind::PlainWalk, ""},
        {"helper failed", [](FakeFastIndex& f, const std::string&) {
             f.set_volume_state(WarmupState::Ready, 1);
             f.fast_path.paths = err("helper says no");
         }, Kind::WalkWithReason, "helper says no"},
        {"volume failed this session", [](FakeFastIndex& f, const std::string&) { f.set_volume_state(WarmupState::Failed, 1); },
         Kind::PlainWalk, ""},
    };
    for (const auto& c : cases) {
        FakeFastIndex f;
        c.setup(f, root);
        RootEnumeration e = choose_root_enumeration(f, root);
        EXPECT_EQ(e.kind, c.kind) << c.name;
        EXPECT_EQ(e.reason, c.reason) << c.name;
        // None of these cases may start a warm-up, whether the index is ruled out beforehand or
        // the volume already has a state.
        EXPECT_EQ(f.warmups_started, 0) << c.name;
    }
}

TEST_F(EnumerationChoice, FirstScanOfAVolumeWalksAndStartsExactlyOneWarmup) {
    EXPECT_EQ(choose_root_enumeration(fx, root).kind, Kind::PlainWalk);
    EXPECT_EQ(fx.warmups_started, 1);
    // A different root on the same volume: warm-up state belongs to the volume, so the one already
    // running is enough.
    EXPECT_EQ(choose_root_enumeration(fx, "/v/other").kind, Kind::PlainWalk);  // still warming
    EXPECT_EQ(fx.warmups_started, 1);
    EXPECT_EQ(fx.fast_path_calls, 0);

    // The entry is recorded for generation 1. Once the generation moves to 2 below, it no longer
    // counts, so the next scan walks and starts a second warm-up.
    fx.set_volume_state(WarmupState::Ready, 1);
    RootEnumeration e = choose_root_enumeration(fx, root);
    EXPECT_EQ(e.kind, Kind::Candidates);
    EXPECT_EQ(e.paths, CandidateList{"/v/a.jpg"});

    fx.gen = 2;  // a new helper session makes every entry stale
    EXPECT_EQ(choose_root_enumeration(fx, root).kind, Kind::PlainWalk);
    EXPECT_EQ(fx.warmups_started, 2);
}

TEST_F(EnumerationChoice, WarmupWithoutSessionMarksTheVolumeFailed) {
    fx.session_available = false;
    EXPECT_EQ(choose_root_enumeration(fx, root).kind, Kind::PlainWalk);
    // The second scan must not try again: it walks as well, with no warm-up started and the fast
    // path never asked.
    EXPECT_EQ(choose_root_enumeration(fx, root).kind, Kind::PlainWalk);
    EXPECT_EQ(fx.warmups_started, 0);
    EXPECT_EQ(fx.fast_path_calls, 0);
}

TEST_F(EnumerationChoice, SmallRootBounds) {
    struct Case {
        std::uint64_t files, folders;
        bool small;
    };
    // Both bounds are inclusive and both must hold: 4096 files in 32 folders is small, while one
    // more file or one more folder is not.
    for (const Case& c : {Case{0, 0, true}, Case{4096, 32, true}, Case{4097, 32, false}, Case{4096, 33, false}}) {
        fx.on = true;
        update_small_roots(fx, root, totals(1, 1));  // known small first, so removal shows
        update_small_roots(fx, root, totals(c.files, c.folders));
        auto small = fx.memory().small_roots.lock();
        // Roots are remembered under the key the fake makes from the path, not under the path
        // itself. The lock is released at the end of each pass, before the next update needs it.
        EXPECT_EQ(small->count("key:" + root) != 0, c.small) << c.files << " files, " << c.folders << " folders";
    }
}

TEST_F(EnumerationChoice, PoisonedMemoryNeverStopsAScan) {
    fx.memory().small_roots.poison();
    fx.memory().volume_warmup.poison();
    update_small_roots(fx, root, totals(1, 1));
    // The update above must get past the poisoned memory without failing, and the choice falls
    // back to a plain walk with no reason shown.
    EXPECT_EQ(choose_root_enumeration(fx, root).kind, Kind::PlainWalk);
    EXPECT_EQ(fx.warmups_started, 0);
}

}  // namespace
}  // namespace kestil::scan
