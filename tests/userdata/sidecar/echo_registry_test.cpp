// The own-write echo registry, on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "files.h"
#include "tests/support/temp_dir.h"
#include "userdata/sidecar/echo_registry.h"

namespace kestil::sidecar {
namespace {

using namespace std::chrono_literals;
using testing::write_text;

// Starts at the clock's epoch and moves only when a test changes `now`, so the window's edge can
// be hit to the nanosecond without sleeping.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
};

struct Fixture {
    testing::TempDir dir;
    FakeClock clock;
    // The registry asks for the time through `this` at each call, so later changes of `clock.now`
    // reach it. The lambda holds the fixture's address, so a fixture must stay where it was built.
    EchoRegistry registry{[this] { return clock.now; }};
    std::string sidecar = testing::sidecar_of(dir.path());
    Fixture() {
        write_text(sidecar, "{}");
        // The file has to exist before this call, because the registry notes its state on disk and
        // records nothing for a missing file.
        registry.register_write(sidecar);
    }
};

TEST(EchoRegistry, OwnWriteIsAnEchoForItsWindowOnly) {
    struct Case {
        std::chrono::nanoseconds after;
        bool echo;
    };
    // The window is closed at its end: an age of exactly 5 s is still an echo, one nanosecond more
    // is not.
    const Case cases[] = {{0s, true}, {4s, true}, {5s, true}, {5s + 1ns, false}};
    for (const auto& c : cases) {
        // A new fixture for each case, so that the age counts from a fresh registration and not
        // from the sum of the earlier steps.
        Fixture f;
        f.clock.now += c.after;
        EXPECT_EQ(f.registry.is_echo(f.sidecar), c.echo) << c.after.count();
        // A matching entry stays for repeated notices.
        EXPECT_EQ(f.registry.is_echo(f.sidecar), c.echo);
    }
}

TEST(EchoRegistry, ClockGoingBackwardsCountsAsNoAge) {
    Fixture f;
    // The registration now lies 10 s in the future. The negative age is taken as zero instead of
    // as out of the window.
    f.clock.now -= 10s;
    EXPECT_TRUE(f.registry.is_echo(f.sidecar));
}

TEST(EchoRegistry, ChangesByOthersAreNotEchoes) {
    {
        Fixture f;
        // The size grows from 2 to 7 bytes, which is enough to tell the file from the one
        // registered, even with the clock standing still.
        write_text(f.sidecar, "{\"x\":1}");  // other size
        EXPECT_FALSE(f.registry.is_echo(f.sidecar));
    }
    {
        Fixture f;
        // `UTIME_OMIT` leaves the access time alone; only the modification time changes, to a
        // moment just after the epoch. The content is still "{}", so time is the one thing that
        // differs.
        struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};  // same size, other time
        ASSERT_EQ(::utimensat(AT_FDCWD, f.sidecar.c_str(), times, 0), 0);
        EXPECT_FALSE(f.registry.is_echo(f.sidecar));
    }
    {
        Fixture f;
        // The entry was recorded as a write, so the file's absence is a change by someone else.
        // Only `register_removal` makes an absent file an echo.
        std::filesystem::remove(f.sidecar);
        EXPECT_FALSE(f.registry.is_echo(f.sidecar));
    }
}

// We remove a sidecar once no entry is left in it: its notice is ours while the file stays away.
TEST(EchoRegistry, OwnRemovalIsAnEchoWhileTheFileStaysAbsent) {
    Fixture f;
    std::filesystem::remove(f.sidecar);
    f.registry.register_removal(f.sidecar);
    EXPECT_TRUE(f.registry.is_echo(f.sidecar));
    f.clock.now += 5s + 1ns;
    EXPECT_FALSE(f.registry.is_echo(f.sidecar)) << "past the window";

    // The first entry is already past its window, so the removal is recorded anew. Otherwise the
    // next check would be false because of age and would prove nothing about the file's return.
    f.registry.register_removal(f.sidecar);
    write_text(f.sidecar, "{}");  // made anew by someone else
    EXPECT_FALSE(f.registry.is_echo(f.sidecar));
}

TEST(EchoRegistry, PathsMatchByteForByte) {
    Fixture f;
    std::string upper = f.dir.path() + "/.ORMELA-VESK.JSON";
    write_text(upper, "{}");
    f.registry.register_write(upper);
    EXPECT_FALSE(f.registry.is_echo(upper));  // not the sidecar name
    // The path leads to the same file as `f.sidecar`, but its text differs by "/.", and paths are
    // compared as text without being normalised.
    EXPECT_FALSE(f.registry.is_echo(f.dir.path() + "/./.ormela-vesk.json"));
    EXPECT_TRUE(f.registry.is_echo(f.sidecar));
}

TEST(EchoRegistry, PurgeDropsOldEntriesAndNothingIsRecordedForMissingFiles) {
    FakeClock clock;
    EchoRegistry registry([&] { return clock.now; });
    EXPECT_FALSE(registry.is_echo("/nowhere/.ormela-vesk.json"));
    // Registering a file that is not there is no error and leaves the registry empty.
    registry.register_write("/nowhere/.ormela-vesk.json");
    EXPECT_EQ(registry.size(), 0u);

    testing::TempDir a, b;
    write_text(testing::sidecar_of(a.path()), "{}");
    write_text(testing::sidecar_of(b.path()), "{}");
    registry.register_write(testing::sidecar_of(a.path()));
    // The first sidecar is recorded at 0 s, the second at 3 s, and the question comes at 6 s. The
    // first is then 6 s old and dropped, the second 3 s old and kept. When the second was recorded
    // the first was only 3 s old, so it could not have gone yet.
    clock.now += 3s;
    registry.register_write(testing::sidecar_of(b.path()));
    clock.now += 3s;
    EXPECT_TRUE(registry.is_echo(testing::sidecar_of(b.path())));
    EXPECT_EQ(registry.size(), 1u);
}

}  // namespace
}  // namespace kestil::sidecar
