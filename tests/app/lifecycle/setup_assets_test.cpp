// Face assets directory choice and auto-tag readiness from the markers on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "analysis/faces/face_model_files.h"
#include "app/lifecycle/setup_assets.h"
#include "tests/support/auto_tags/safetensors_file.h"
#include "tests/support/temp_dir.h"

namespace kestil::app {
namespace {

// Checks what the set-up decides from the disk: which folder serves the face models, whether the
// auto-tag environment and model are ready, and where the resources and the worker script lie.
// Tests that need files build a small tree in their own temporary directory and pass its paths in,
// so the outcome does not depend on what is installed. The write helper creates the parent folders
// first, so a test can name a deep path at once, and it replaces earlier contents.
void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Candidate a lacks the recognizer and b has a directory in place of the detector file, so only c
// qualifies. When none qualifies, the first candidate is returned.
TEST(FaceAssets, FirstCandidateWithBothModelsWins) {
    using faces::kDetectorModelFile;
    using faces::kRecognizerModelFile;
    testing::TempDir tmp;
    const std::string a = tmp.path() + "/a", b = tmp.path() + "/b", c = tmp.path() + "/c";
    write(a + "/models/" + kDetectorModelFile, "x");  // one model only
    std::filesystem::create_directories(b + "/models/" + kDetectorModelFile);  // a directory, not a file
    write(b + "/models/" + kRecognizerModelFile, "x");
    write(c + "/models/" + kDetectorModelFile, "x");
    write(c + "/models/" + kRecognizerModelFile, "x");
    EXPECT_EQ(choose_face_assets_dir(std::nullopt, {a, b, c}), c);
    EXPECT_EQ(choose_face_assets_dir(std::nullopt, {a, b}), a) << "where the models are to be put";
    // With no candidates there is no first entry to fall back on, so a fixed relative name is
    // used.
    EXPECT_EQ(choose_face_assets_dir(std::nullopt, {}), "faces");
    // The variable is used as it stands, even for a missing directory.
    EXPECT_EQ(choose_face_assets_dir(tmp.path() + "/missing", {c}), tmp.path() + "/missing");
}

TEST(FaceAssets, AFlatFolderQualifiesUnlessItHasAModelsDirectory) {
    using faces::kDetectorModelFile;
    using faces::kRecognizerModelFile;
    testing::TempDir tmp;
    const std::string flat = tmp.path() + "/flat", file = tmp.path() + "/file", shadowed = tmp.path() + "/shadowed";
    for (const auto& dir : {flat, file, shadowed}) {
        write(dir + "/" + kDetectorModelFile, "x");
        write(dir + "/" + kRecognizerModelFile, "x");
    }
    write(file + "/models", "a file named models");  // not a directory: the flat layout still applies
    std::filesystem::create_directories(shadowed + "/models");  // an empty models directory is where they must be
    EXPECT_EQ(choose_face_assets_dir(std::nullopt, {flat}), flat);
    EXPECT_EQ(choose_face_assets_dir(std::nullopt, {file}), file);
    EXPECT_EQ(choose_face_assets_dir(std::nullopt, {shadowed}), shadowed);
}

// The order of the list matters because the first qualifying folder wins; the bench data comes
// last. An absent resource or program directory drops its own entry and does not affect the
// others.
TEST(FaceAssets, TheWorkingDirectoryIsACandidateOnlyForBenchAndTestRuns) {
    EXPECT_EQ(face_assets_candidates(std::string("/r"), std::string("/e"), "/w", true),
              (std::vector<std::string>{"/r/faces", "/e/faces", "/w/bench/data"}));
    EXPECT_EQ(face_assets_candidates(std::string("/r"), std::string("/e"), "/w", false),
              (std::vector<std::string>{"/r/faces", "/e/faces"}));
    EXPECT_EQ(face_assets_candidates(std::nullopt, std::nullopt, "/w", true), (std::vector<std::string>{"/w/bench/data"}));
    EXPECT_TRUE(face_assets_candidates(std::nullopt, std::nullopt, "/w", false).empty());
}

// Fixed reference values catch a change in the constants, in the order of xor and multiply, or in
// the output form of 16 lower-case hex digits.
TEST(AutoTagReadiness, Fnv1aKnownValues) {
    EXPECT_EQ(fnv1a64_hex(""), "cbf29ce484222325");
    EXPECT_EQ(fnv1a64_hex("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(fnv1a64_hex("foobar"), "85944171f73967e8");
}

// The expected environment marker is made from the revision, the text of the requirements and the
// variant, so a change in one of them makes the environment unready. The model also needs a marker
// that matches this environment, plus its weights and config files.
TEST(AutoTagReadiness, MarkersDecideEnvironmentAndModel) {
    const std::string rev = std::string(kAutoTagMarkerRevision);
    struct Case {
        const char* name;
        bool interpreter;
        // When set, requirements-cuda.txt is written beside the plain file, and a marker made from
        // its text is accepted.
        std::optional<std::string> cuda_requirements;
        std::optional<std::string> env_marker;
        std::optional<std::string> model_marker;
        bool model_files;
        bool env_ready, model_ready;
        // Read from the model marker and reported even when the model is not ready, as the last
        // two rows show.
        std::optional<std::string> device;
    };
    const std::string cpu_text = expected_environment_marker(rev, "torch\n", "cpu");
    const std::string cuda_text = expected_environment_marker(rev, "torch-cuda\n", "cuda");
    const std::vector<Case> cases = {
        {"nothing", false, std::nullopt, std::nullopt, std::nullopt, false, false, false, std::nullopt},
        {"cpu marker", true, std::nullopt, cpu_text, std::nullopt, false, true, false, std::nullopt},
        {"no interpreter", false, std::nullopt, cpu_text, std::nullopt, false, false, false, std::nullopt},
        {"other revision", true, std::nullopt, expected_environment_marker("0000", "torch\n", "cpu"), std::nullopt,
         false, false, false, std::nullopt},
        {"stale requirements", true, std::nullopt, expected_environment_marker(rev, "torch==1\n", "cpu"),
         std::nullopt, false, false, false, std::nullopt},
        {"cuda marker", true, std::string("torch-cuda\n"), cuda_text, std::nullopt, false, true, false, std::nullopt},
        {"model ready", true, std::nullopt, cpu_text, cpu_text + "device=cuda\r\ndtype=f16\n", true, true, true,
         std::string("cuda")},
        {"model files missing", true, std::nullopt, cpu_text, cpu_text + "device=cpu\n", false, true, false,
         std::string("cpu")},
        {"model of another environment", true, std::nullopt, cpu_text, cuda_text + "device=cpu\n", true, true, false,
         std::string("cpu")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tmp;
        const std::string script = tmp.path() + "/res/auto-tags/worker.py";
        write(script, "");
        write(tmp.path() + "/res/auto-tags/requirements.txt", "torch\n");
        if (c.cuda_requirements) write(tmp.path() + "/res/auto-tags/requirements-cuda.txt", *c.cuda_requirements);
        // The script exists under the resource directory, so the /src root is not used. The
        // requirements files are looked up beside the chosen script.
        const AutoTagPaths p = auto_tag_paths(tmp.path() + "/data", choose_worker_script(tmp.path() + "/res", "/src"));
        EXPECT_EQ(p.worker_script, script);
        // An empty file is enough: the interpreter has to be present, but it is not run to decide
        // readiness.
        if (c.interpreter) write(p.interpreter, "");
        if (c.env_marker) write(p.environment_marker, *c.env_marker);
        if (c.model_marker) write(p.model_marker, *c.model_marker);
        if (c.model_files) {
            write(p.model_weights, testing::safetensors_bytes());
            write(p.model_config, "{}");
        }
        auto r = read_auto_tag_readiness(p, rev);
        EXPECT_EQ(r.environment_ready, c.env_ready);
        EXPECT_EQ(r.model_ready, c.model_ready);
        // The "model ready" row ends its device line with \r\n and still expects plain "cuda", so
        // the carriage return must not become part of the value.
        EXPECT_EQ(r.device, c.device);
    }
}

// A weights file that an interrupted copy left empty or short is not a prepared model.
TEST(AutoTagReadiness, TheWeightsFileMustBeWhole) {
    const std::string rev = std::string(kAutoTagMarkerRevision);
    // A safetensors file starts with an eight-byte little-endian header length, followed by the
    // JSON header and then the data. The cases cut or extend the file at each of these borders.
    const std::string whole = testing::safetensors_bytes(4);
    // The bytes read as 0x7fffffffffffffff, the largest signed 64-bit value. Adding the 8 length
    // bytes to it overflows a signed number, so a bounds check that adds before comparing could go
    // wrong.
    const std::string huge_length = std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + whole.substr(8);
    // In the "header not JSON" row the length is 4 and four bytes follow, so the header fits the
    // file and its text is what must be rejected. The explicit count of 8 keeps the zero bytes, at
    // which a plain C string would end.
    const struct {
        const char* name;
        std::string bytes;
        bool ready;
    } cases[] = {
        {"whole", whole, true},
        {"with metadata", testing::safetensors_bytes(2, ",\"__metadata__\":{\"a\":\"b\"}"), true},
        {"empty", "", false},
        {"header length only", whole.substr(0, 8), false},
        {"cut in the header", whole.substr(0, 20), false},
        {"cut in the data", whole.substr(0, whole.size() - 1), false},
        {"bytes after the data", whole + "x", false},
        {"header length past the end", huge_length, false},
        {"header not JSON", std::string("\x04\0\0\0\0\0\0\0", 8) + "{{{{", false},
        {"zeros", std::string(4096, '\0'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir tmp;
        write(tmp.path() + "/res/auto-tags/worker.py", "");
        write(tmp.path() + "/res/auto-tags/requirements.txt", "torch\n");
        const AutoTagPaths p = auto_tag_paths(tmp.path() + "/data", tmp.path() + "/res/auto-tags/worker.py");
        const std::string stamp = expected_environment_marker(rev, "torch\n", "cpu");
        // Everything but the weights is made valid here, so model_ready depends on the bytes of
        // the weights file alone.
        write(p.interpreter, "");
        write(p.environment_marker, stamp);
        write(p.model_marker, stamp + "device=cpu\n");
        write(p.model_weights, c.bytes);
        write(p.model_config, "{}");
        EXPECT_EQ(read_auto_tag_readiness(p, rev).model_ready, c.ready);
    }
}

// A build tree keeps its resources beside the program; `cmake --install` puts them under
// share/kestil next to bin/.
TEST(ResourceDir, BesideTheProgramElseTheInstalledTree) {
    testing::TempDir tmp;
    const std::string bin = tmp.path() + "/prefix/bin";
    std::filesystem::create_directories(bin);
    EXPECT_EQ(choose_resource_dir(bin), bin + "/resources") << "neither exists";
    std::filesystem::create_directories(tmp.path() + "/prefix/share/kestil/resources");
    // The installed folder is reached from the parent of bin, and the returned path holds no ".."
    // part.
    EXPECT_EQ(choose_resource_dir(bin), tmp.path() + "/prefix/share/kestil/resources");
    std::filesystem::create_directories(bin + "/resources");
    // With both folders present, the one beside the program wins, so a build tree keeps using its
    // own resources.
    EXPECT_EQ(choose_resource_dir(bin), bin + "/resources");
    std::ofstream(tmp.path() + "/other") << "a file is no folder";
    std::filesystem::create_directories(tmp.path() + "/x/bin");
    std::filesystem::create_directories(tmp.path() + "/x/share/kestil");
    std::ofstream(tmp.path() + "/x/share/kestil/resources") << "a file";
    // A plain file named resources does not count as the installed folder, so the answer is the
    // path beside the program, although nothing exists there.
    EXPECT_EQ(choose_resource_dir(tmp.path() + "/x/bin"), tmp.path() + "/x/bin/resources");
}

// The temporary directory holds no script, so the second root is used, with resources/auto-tags
// below it. The remaining paths are only joined as text, so /data and /src need not exist.
TEST(AutoTagReadiness, WorkerScriptFallsBackToTheSourceTree) {
    testing::TempDir tmp;
    EXPECT_EQ(choose_worker_script(tmp.path(), "/src"), "/src/resources/auto-tags/worker.py");
    auto p = auto_tag_paths("/data", "/src/resources/auto-tags/worker.py");
    EXPECT_EQ(p.model_marker, "/data/auto-tags/.auto-tags-model-ready");
    // The environment marker lies inside runtime and the model marker one level above, so deleting
    // the runtime folder removes the first and leaves the second.
    EXPECT_EQ(p.environment_marker, "/data/auto-tags/runtime/.auto-tags-environment-ready");
    EXPECT_EQ(p.requirements_cuda, "/src/resources/auto-tags/requirements-cuda.txt");
}

}  // namespace
}  // namespace kestil::app
