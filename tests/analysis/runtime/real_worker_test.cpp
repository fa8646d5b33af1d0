// The shipped worker.py, run through the runtime on a tiny model made for the test: the
// ready line, label embeddings through the cache file (and its rebuild after damage),
// an image by path and a batch of image bytes, a query, and the shutdown.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "analysis/tags/runtime/text_embedding_cache.h"
#include "analysis/tags/runtime/worker_replies.h"
#include "analysis/tags/runtime/worker_requests.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "platform/process/child_process.h"
#include "tests/analysis/runtime/worker_rig.h"

using namespace kestil;
using namespace kestil::tags;
using kestil::testing::read_text;
using kestil::testing::test_python;
using std::chrono::milliseconds;

namespace {

// The worker must report this revision in its ready line, and the test sends the same value back
// with the labels request.
constexpr const char* kPinnedRevision = "914f7f89142e33e77833254d9c9b90c3cef7303b";

// Runs a script to its end, for at most 120 seconds. The assertions return only from this helper,
// so after a failure the calling test continues and its later steps fail as well.
void run_python(const std::vector<std::string>& args) {
    platform::ProcessSpec spec{test_python(), args};
    platform::RunLimits limits;
    limits.timeout = std::chrono::seconds(120);
    auto run = platform::run_process(spec, limits);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_EQ(run->exit_code, 0u) << std::string(run->err.begin(), run->err.end());
}

// Anything but an array of 768 values is refused, including the null of a failed image. The length
// may differ from 1 by less than 0.001, which leaves room for rounding.
bool unit_vector(const nlohmann::json& v) {
    if (!v.is_array() || v.size() != 768) return false;
    double sum = 0;
    for (const auto& x : v) sum += x.get<double>() * x.get<double>();
    return std::abs(std::sqrt(sum) - 1.0) < 1e-3;
}

// Divides by both lengths, so the inputs need not be unit vectors. A zero or empty vector gives
// NaN, which fails a greater-than check.
double cosine(const nlohmann::json& a, const nlohmann::json& b) {
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const double x = a[i].get<double>(), y = b[i].get<double>();
        dot += x * y;
        na += x * x;
        nb += y * y;
    }
    return dot / std::sqrt(na * nb);
}

// Binary mode keeps the picture bytes unchanged. A file that cannot be opened gives an empty
// string and no error.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(RealWorker, AnswersLabelsImagesAndQueriesOnATinyModel) {
    const std::string source = KESTIL_SOURCE_DIR;
    kestil::testing::TempDir dir;
    const std::string data = dir.path() + "/data";
    AutoTagRuntimeInit init;
    init.layout = auto_tag_layout(data, source + "/resources/auto-tags/worker.py");
    auto state = std::make_shared<AutoTagRuntimeState>(std::move(init));
    const AutoTagLayout& layout = state->layout;
    std::filesystem::create_directories(layout.folder);
    // The model is written to the folder the layout names, the same one the launch record passes
    // to the worker.
    run_python({source + "/tests/support/auto_tags/make_tiny_model.py", "random", "--out", layout.model_dir});
    const std::string red = dir.file("red.jpg");
    const std::string blue = dir.file("blue.png");
    // With -c the first argument after the script text is sys.argv[1], so `red` and `blue` are the
    // two target paths.
    run_python({"-c",
                "import sys; from PIL import Image; Image.new('RGB', (64, 48), (220, 20, 20)).save(sys.argv[1], "
                "quality=80); Image.new('RGB', (40, 40), (20, 20, 220)).save(sys.argv[2])",
                red, blue});

    WorkerLaunch launch;
    launch.python = test_python();
    launch.model_dir = layout.model_dir;
    launch.device = "cpu";
    auto session = start_worker_process(*state, launch);
    ASSERT_TRUE(session.ok()) << session.error();
    WorkerSession& s = *session;
    // Uses EXPECT because the lambda returns a value. On failure it prints the worker log and
    // returns a null JSON value, and reading "type" from that gives null, so the caller's
    // comparison fails without a crash.
    auto reply = [&] {
        auto r = read_worker_json_line(*state, s.lines, kReplyLimit);
        EXPECT_TRUE(r.ok()) << r.error() << "\n" << read_text(layout.worker_log);
        return r.ok() ? *r : nlohmann::json();
    };

    // The ready line comes before any request. After it, every request below is answered by one
    // line, so a reply left unread would be taken for the answer to the next request.
    auto ready = reply();
    EXPECT_EQ(ready["type"], "ready");
    EXPECT_EQ(ready["revision"], kPinnedRevision);
    EXPECT_EQ(ready["device"], "cpu");

    // Labels through the cache file: the reply names a key, the file holds the vectors.
    const std::vector<std::string> labels = {"写真に猫が写っています。", "写真に海が写っています。",
                                             "写真に夕焼けが写っています。"};
    const std::string cache = text_embedding_cache_path(layout, "cpu");
    // Kept as a variable because the same request is sent again later with one member added.
    nlohmann::json request = {{"type", "labels"},       {"labels", labels},
                              {"cache_path", cache},    {"model_revision", kPinnedRevision},
                              {"vocab_rev", 6},         {"vocab_hash", "0011223344556677"},
                              {"locale", "ja"},         {"prompt_version", "ja-photo-classification-v1"}};
    ASSERT_TRUE(send_worker_request(s, request).ok());
    auto named = reply();
    ASSERT_EQ(named["type"], "labels");
    ASSERT_TRUE(named["cache_key"].is_string()) << named.dump().substr(0, 200);
    const std::string key = named["cache_key"];
    // The vectors do not travel in the reply. They are read from the file, and the reader needs
    // the key and the expected number of labels to accept it.
    auto vectors = read_text_embedding_cache(cache, key, labels.size());
    ASSERT_TRUE(vectors.ok()) << vectors.error();
    ASSERT_EQ(vectors->size(), labels.size());
    EXPECT_EQ((*vectors)[0].size(), 768u);

    // A damaged file is not used; the repeated request rebuilds it under the same key.
    const std::string whole = file_bytes(cache);
    // Cuts 100 bytes off the end and leaves the start of the file as it was, so the reader has to
    // notice the lost data and must not return part of the vectors.
    std::filesystem::resize_file(cache, whole.size() - 100);
    EXPECT_EQ(read_text_embedding_cache(cache, key, labels.size()).error(),
              "text_embedding_cache_key_or_dimension_mismatch");
    request["force_rebuild"] = true;
    ASSERT_TRUE(send_worker_request(s, request).ok());
    auto rebuilt = reply();
    ASSERT_EQ(rebuilt["cache_key"], key);
    auto again = read_text_embedding_cache(cache, key, labels.size());
    ASSERT_TRUE(again.ok()) << again.error();
    // The comparison is exact: the same labels on the same model and device must give identical
    // numbers when they are computed again.
    EXPECT_EQ(*again, *vectors);
    // By now the cache has been written twice, and no temporary name may remain in its folder.
    for (const auto& entry : std::filesystem::directory_iterator(layout.folder))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();

    // An image by path, and a batch of image bytes with one that is no picture.
    ASSERT_TRUE(send_worker_request(s, {{"type", "image"}, {"path", red}}).ok());
    auto image = reply();
    ASSERT_EQ(image["type"], "image");
    EXPECT_TRUE(unit_vector(image["embedding"]));

    const std::string red_bytes = file_bytes(red);
    const std::string blue_bytes = file_bytes(blue);
    ASSERT_TRUE(send_image_batch(s, {red_bytes, "not a picture", blue_bytes}).ok());
    auto batch = reply();
    ASSERT_EQ(batch["type"], "images");
    // A picture that cannot be read keeps its place in the reply. Entry 1 has a null embedding and
    // an error text, while entries 0 and 2 stay aligned with the pictures sent.
    ASSERT_EQ(batch["embeddings"].size(), 3u);
    EXPECT_TRUE(unit_vector(batch["embeddings"][0]));
    EXPECT_TRUE(batch["embeddings"][1].is_null());
    EXPECT_TRUE(batch["errors"][1].is_string());
    EXPECT_TRUE(unit_vector(batch["embeddings"][2]));
    // The same file went in once by path and once as bytes in a batch. The limit just below 1
    // allows for small numeric differences between the two runs.
    EXPECT_GT(cosine(batch["embeddings"][0], image["embedding"]), 0.9999);  // the same picture

    ASSERT_TRUE(send_worker_request(s, {{"type", "query"}, {"query", "赤い花"}}).ok());
    auto query = reply();
    ASSERT_EQ(query["type"], "query_embedding");
    EXPECT_TRUE(unit_vector(query["embedding"]));

    // A request the worker cannot serve gets a failure reply, and the worker reads on.
    ASSERT_TRUE(send_worker_request(s, {{"type", "image"}, {"path", dir.file("missing.jpg")}}).ok());
    auto failed = reply();
    // The test asks only that this is not an image reply, and then checks the code the runtime
    // derives from it. The shutdown exchange below shows that the worker still reads requests.
    EXPECT_NE(failed["type"], "image");
    EXPECT_EQ(worker_reply_error(failed, "image_embedding_failed"), "auto-tag-error:generic");

    ASSERT_TRUE(send_worker_request(s, {{"type", "shutdown"}}).ok());
    EXPECT_EQ(reply()["type"], "stopped");
    // The stopped line comes before the process ends, so the exit is waited for separately and
    // must give code 0.
    EXPECT_EQ(wait_current_process_exit(*state, kScanExitLimit), std::optional<std::uint32_t>(0));
    EXPECT_NE(read_text(layout.worker_log).find("model loaded on cpu"), std::string::npos);
}
