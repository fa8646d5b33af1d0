// The render-node probe that decides whether the windows draw without compositing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/gpu_device.h"
#include "tests/support/temp_dir.h"

namespace kestil::shell {
namespace {

// The probe is pointed at temporary folders filled with chosen names, and it must answer true only
// when a name is "renderD" followed by a number. Card nodes, other entries and an empty folder do
// not count.
TEST(GpuDevice, OnlyARenderNodeCounts) {
    struct Case {
        std::vector<std::string> names;
        bool present;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"card0"}, false},
        {{"card0", "by-path"}, false},
        {{"renderD"}, false},
        {{"renderDx"}, false},
        {{"card0", "renderD128"}, true},
        {{"renderD129"}, true},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        // These are ordinary files, so the answer rests on the name alone and not on the kind of
        // node.
        for (const auto& name : c.names) std::ofstream(dir.file(name)).put('x');
        EXPECT_EQ(gpu_render_node_present(dir.path()), c.present) << ::testing::PrintToString(c.names);
    }
}

TEST(GpuDevice, AMissingFolderIsNoGpu) {
    testing::TempDir dir;
    EXPECT_FALSE(gpu_render_node_present(dir.file("dri")));
}

}  // namespace
}  // namespace kestil::shell
