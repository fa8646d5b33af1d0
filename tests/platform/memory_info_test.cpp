// The memory probe's reading of /proc/meminfo texts, and the processor probe's floor.
#include <gtest/gtest.h>

#include "platform/memory_info.h"
#include "platform/processor_count.h"

namespace kestil::platform {
namespace {

// These tests feed the meminfo parser short texts and check the byte counts, which are the kB
// figures times 1024. A text lacking either figure in the expected form gives no reading at all.
TEST(MemoryProbe, ReadsTotalAndAvailable) {
    const auto m = parse_meminfo("MemTotal:       16384000 kB\nMemFree:  100 kB\nMemAvailable:    8192000 kB\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->total_bytes, 16384000ull * 1024);
    EXPECT_EQ(m->available_bytes, 8192000ull * 1024);
    EXPECT_TRUE(m->usable());
}

TEST(MemoryProbe, UnreadableTextsGiveNoReading) {
    // Each text has one flaw: nothing in it, a missing field, a word for a number, another unit,
    // or a name that merely begins like the right one.
    for (const char* text : {"", "MemTotal: 100 kB\n", "MemAvailable: 100 kB\n",
                             "MemTotal: lots kB\nMemAvailable: 100 kB\n", "MemTotal: 100 MB\nMemAvailable: 100 kB\n",
                             "MemTotalX: 100 kB\nMemAvailable: 100 kB\n"})
        EXPECT_FALSE(parse_meminfo(text)) << text;
    EXPECT_FALSE(read_memory_status("/nonexistent/meminfo"));
}

TEST(MemoryProbe, UsableOnlyWithATotalCoveringTheAvailable) {
    // A total of zero is not usable even though it covers the available amount.
    EXPECT_FALSE((MemoryStatus{0, 0}.usable()));
    EXPECT_FALSE((MemoryStatus{10, 11}.usable()));
    EXPECT_TRUE((MemoryStatus{10, 10}.usable()));
}

TEST(ProcessorProbe, AtLeastOne) { EXPECT_GE(processor_count(), 1u); }

}  // namespace
}  // namespace kestil::platform
