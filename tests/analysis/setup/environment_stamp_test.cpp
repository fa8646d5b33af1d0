// The environment stamp in its exact bytes, the legacy form, and the pinned model the
// program and the worker share.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "analysis/tags/pinned_model.h"
#include "analysis/tags/setup/environment_stamp.h"
#include "library/store/auto_tags/auto_tag_rows.h"

using namespace kestil::tags;

TEST(EnvironmentStamp, IsFourLinesOfRevisionHashFlavourAndProtocol) {
    EXPECT_EQ(environment_stamp(""),
              "revision=914f7f89142e33e77833254d9c9b90c3cef7303b\nrequirements=cbf29ce484222325\nflavor=cpu\n"
              "protocol=images-bytes-v1\n");
    // FNV-1a 64 of "a" is af63dc4c8601ec8c; the bytes are hashed as they are.
    EXPECT_EQ(environment_stamp("a", kFlavourCuda),
              "revision=914f7f89142e33e77833254d9c9b90c3cef7303b\nrequirements=af63dc4c8601ec8c\nflavor=cuda\n"
              "protocol=images-bytes-v1\n");
    EXPECT_NE(environment_stamp("torch\n"), environment_stamp("torch\r\n"));
    EXPECT_EQ(environment_stamp_for("r1", "", "cpu").substr(0, 12), "revision=r1\n");
}

TEST(EnvironmentStamp, LegacyFormMatchesOnlyItsOwnRequirements) {
    const std::string legacy = legacy_environment_stamp("torch\n");
    EXPECT_EQ(legacy, "revision=914f7f89142e33e77833254d9c9b90c3cef7303b\nrequirements=" +
                          environment_stamp("torch\n").substr(63, 16) + "\n");
    EXPECT_TRUE(environment_stamp_matches(legacy, "torch\n"));
    EXPECT_FALSE(environment_stamp_matches(legacy, "torch==2\n"));
    EXPECT_FALSE(environment_stamp_matches(std::nullopt, "torch\n"));
    EXPECT_FALSE(environment_stamp_matches(environment_stamp("torch\n"), "torch\n"));
}

TEST(EnvironmentStamp, FlavourComesFromTheFlavorLine) {
    EXPECT_EQ(stamp_flavour(environment_stamp("x", kFlavourCuda)), "cuda");
    EXPECT_EQ(stamp_flavour(environment_stamp("x", kFlavourCpu)), "cpu");
    EXPECT_EQ(stamp_flavour("flavor=cuda\n"), "cpu");  // not a line of a stamp
    EXPECT_EQ(stamp_flavour(""), "cpu");
}

// The worker reports its revision and width from its own constants; the program refuses
// a report that differs, so the two must name the same model.
TEST(PinnedModel, IsTheWorkersModel) {
    std::ifstream in(std::string(KESTIL_SOURCE_DIR) + "/resources/auto-tags/tagworker/constants.py");
    std::stringstream text;
    text << in.rdbuf();
    const std::string py = text.str();
    auto value = [&](const std::string& name) {
        std::smatch m;
        const std::regex re(name + R"re(\s*=\s*"?([^"\n]+)"?)re");
        return std::regex_search(py, m, re) ? m[1].str() : std::string();
    };
    EXPECT_EQ(value("MODEL_ID"), kModelId);
    EXPECT_EQ(value("MODEL_REVISION"), kModelRevision);
    EXPECT_EQ(value("EMBED_DIM"), std::to_string(kestil::store::auto_tags::kEmbeddingValues));
    EXPECT_EQ(value("BATCH_PROTOCOL"), kImageBatchProtocol);
    EXPECT_EQ(std::string(kModelKey), std::string(kModelId) + "@" + std::string(kModelRevision));
}
