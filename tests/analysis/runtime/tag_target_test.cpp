// Photo file identity against the index, and the pause after the user's interaction.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "analysis/tags/runtime/interaction_pause.h"
#include "analysis/tags/runtime/tag_target.h"
#include "tests/support/temp_dir.h"

using namespace kestil;
using namespace kestil::tags;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// A failed ASSERT here leaves only this helper: the test is marked as failed, but its caller goes
// on to the next line.
void set_mtime(const std::string& path, std::int64_t sec, long nsec) {
    // The first entry is the access time, which UTIME_OMIT leaves alone; only the modification
    // time in the second entry is set.
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

AutoTagRuntimeState fresh_state() {
    AutoTagRuntimeInit init;
    init.layout = auto_tag_layout("/data", "/w.py");
    return AutoTagRuntimeState(std::move(init));
}

}  // namespace

TEST(PhotoFileIdentity, SizeAndNanosecondTime) {
    kestil::testing::TempDir dir;
    const std::string path = dir.file("a.jpg");
    std::ofstream(path) << "12345";
    // The temporary stream is closed at the end of the line before, so no later write can move the
    // time set here. Seconds and nanoseconds come back as one number: 1700000000 × 10^9 +
    // 123456789 = 1700000000123456789, beside the 5 bytes of "12345".
    set_mtime(path, 1700000000, 123456789);
    auto id = photo_file_identity(path);
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(*id, (FileIdentity{5, 1700000000123456789}));

    // Time 0 is a valid answer and not a sign of failure. One second earlier is the first whole
    // second that is refused.
    set_mtime(path, 0, 0);
    EXPECT_EQ(photo_file_identity(path)->mtime_ns, 0);
    set_mtime(path, -1, 0);
    EXPECT_EQ(photo_file_identity(path).error(), "photo_mtime_read_failed");
}

TEST(PhotoFileIdentity, MissingAndUnreadableFiles) {
    kestil::testing::TempDir dir;
    EXPECT_EQ(photo_file_identity(dir.file("gone.jpg")).error(), "photo_file_missing");
    // A path that runs through a plain file fails with ENOTDIR (20) rather than ENOENT, so it must
    // not be reported as a missing photo.
    std::ofstream(dir.file("plain")) << "x";
    // A file where a folder is expected: the path cannot be examined.
    EXPECT_EQ(photo_file_identity(dir.file("plain") + "/a.jpg").error(),
              "photo_file_open_failed: Not a directory (os error 20)");
}

TEST(PhotoFileIdentity, MatchesTheIndexExactlyOrBySecondsWhenThatIsAllItKnew) {
    const FileIdentity seen{10, 1700000000123456789};
    struct Case {
        std::int64_t size, mtime_ns;
        bool precise, expected;
    };
    // With precise false only whole seconds count: 1700000000000000000 and the seen time both lie
    // in second 1700000000, while 1700000001000000000 does not. The size has to agree as well.
    const Case cases[] = {
        {10, 1700000000123456789, true, true},
        {10, 1700000000000000000, false, true},   // indexed without nanoseconds
        {10, 1700000000000000000, true, false},   // with them the same file differs
        {11, 1700000000123456789, true, false},   // another size
        {10, 1700000001000000000, false, false},  // another second
    };
    for (const Case& c : cases)
        EXPECT_EQ(identity_matches(seen, c.size, c.mtime_ns, c.precise), c.expected) << c.mtime_ns << " " << c.precise;
    // The overload that takes a target has to agree with the second row of the table: size 10,
    // whole seconds, not precise.
    EXPECT_TRUE(identity_matches(seen, TagTarget{"/a.jpg", 1, 10, 1700000000000000000, false}));
}

TEST(InteractionPause, NoInteractionGoesOnAtOnce) {
    auto state = fresh_state();
    const auto started = Clock::now();
    EXPECT_TRUE(wait_for_interaction_pause(state));
    EXPECT_LT(Clock::now() - started, milliseconds(50));
}

TEST(InteractionPause, HoldsUntilSevenHundredMillisecondsOfQuiet) {
    auto state = fresh_state();
    // The interaction is already 100 ms old, so about 600 ms of holding remain. Both bounds are
    // measured from the interaction and not from the call; the upper one leaves room for a slow
    // machine.
    const auto touched = Clock::now() - milliseconds(100);
    *state.last_interaction->lock() = touched;
    EXPECT_TRUE(wait_for_interaction_pause(state));
    const auto waited = Clock::now() - touched;
    EXPECT_GE(waited, milliseconds(700));
    EXPECT_LT(waited, milliseconds(1500));
}

// The hold ends 700 ms after the latest interaction, measured from the instants the
// interactions were recorded (a start taken after the second thread began could be late).
TEST(InteractionPause, ANewInteractionExtendsTheHold) {
    auto state = fresh_state();
    const auto first = Clock::now();
    *state.last_interaction->lock() = first;
    // The thread writes this without a lock, so it may be read only after the join below.
    Clock::time_point second;
    std::thread user([&] {
        std::this_thread::sleep_for(milliseconds(400));
        second = Clock::now();
        *state.last_interaction->lock() = second;
    });
    // The second interaction arrives at about 400 ms, while the first hold still runs. A wait that
    // looked at the instant once would end at 700 ms; this one must last until at least 400 + 700
    // = 1100 ms.
    EXPECT_TRUE(wait_for_interaction_pause(state));
    const auto ended = Clock::now();
    user.join();
    EXPECT_GE(second - first, milliseconds(400));
    EXPECT_GE(ended - second, milliseconds(700));
    EXPECT_GE(ended - first, milliseconds(1100));
}

TEST(InteractionPause, AStopReleasesTheHoldWithFalse) {
    auto state = fresh_state();
    *state.last_interaction->lock() = Clock::now() + std::chrono::hours(1);
    // The recorded interaction lies an hour ahead, so quiet cannot end this hold within the test.
    // Only the stop flag, raised after about 100 ms, can.
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(100));
        state.stop_requested.store(true);
    });
    const auto started = Clock::now();
    EXPECT_FALSE(wait_for_interaction_pause(state));
    stopper.join();
    EXPECT_LT(Clock::now() - started, milliseconds(1000));
}

TEST(InteractionPause, AnUnusableLockDoesNotHoldWork) {
    auto state = fresh_state();
    *state.last_interaction->lock() = Clock::now();
    // The instant must be stored before the lock is poisoned. It is fresh enough to call for a
    // full hold, yet the wait has to answer true, as it does when work may go on.
    state.last_interaction->poison();
    EXPECT_TRUE(wait_for_interaction_pause(state));
}
