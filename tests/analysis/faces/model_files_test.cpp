// Finding the model files, telling whole models from damaged ones, and the runtime's load-once rule:
// a missing file is asked about every time, a failed first load is remembered, a loaded runtime makes
// a fresh engine (one network pair per thread) at every request.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "analysis/faces/face_analysis.h"
#include "analysis/faces/face_model_runtime.h"
#include "analysis/faces/onnx_signature.h"
#include "common/i18n.h"
#include "tests/support/faces/red_disc_photo.h"
#include "tests/support/faces/stand_in_models.h"
#include "tests/support/fixture_tools.h"
#include "tests/support/temp_dir.h"

namespace kestil::faces {
namespace {

namespace fs = std::filesystem;
using kestil::testing::TempDir;
using kestil::testing::read_all;
using kestil::testing::stand_in_models;
using kestil::testing::write_all;

// A copy of the stand-in models in `dir` (flat), with `transform` applied to the detector's bytes.
void copy_models(const std::string& dir, std::vector<std::uint8_t> (*transform)(std::vector<std::uint8_t>) = nullptr) {
    // Just the detector goes through the transform; the recognizer is always copied whole, so a
    // failure can be put down to the detector. Existing files are replaced, which lets a test
    // repair a damaged folder with a second call.
    const std::string from = stand_in_models();
    fs::create_directories(dir);
    auto det = read_all(from + "/" + kDetectorModelFile);
    write_all(dir + "/" + kDetectorModelFile, transform ? transform(det) : det);
    fs::copy_file(from + "/" + kRecognizerModelFile, dir + "/" + kRecognizerModelFile, fs::copy_options::overwrite_existing);
}

// Ignores the real bytes and returns the short text that Git leaves in a checkout when the large
// file itself was not fetched.
std::vector<std::uint8_t> lfs_pointer(std::vector<std::uint8_t>) {
    const std::string text =
        "version https://git-lfs.github.com/spec/v1\noid sha256:4f1c0000000000000000000000000000000000000000000000000000000000aa\nsize 232589\n";
    return {text.begin(), text.end()};
}
// The beginning is that of a real model, so the damage shows only in the missing end.
std::vector<std::uint8_t> first_half(std::vector<std::uint8_t> bytes) {
    bytes.resize(bytes.size() / 2);
    return bytes;
}
std::vector<std::uint8_t> empty(std::vector<std::uint8_t>) { return {}; }
std::vector<std::uint8_t> html_page(std::vector<std::uint8_t>) {
    const std::string text = "<!DOCTYPE html><html><body>Not Found</body></html>";
    return {text.begin(), text.end()};
}

// A "models" folder inside the given one is preferred, but only if it is a directory; a plain file
// of that name changes nothing. The disk is looked at on each call, which is why the answer
// changes as the test goes on.
TEST(FaceModelFiles, LayoutRule) {
    TempDir tmp;
    EXPECT_EQ(face_model_paths(tmp.path()).model_dir, tmp.path());
    EXPECT_EQ(face_model_paths(tmp.path()).detector, tmp.path() + "/" + kDetectorModelFile);
    std::ofstream(tmp.file("models")) << "a file, not a folder";
    EXPECT_EQ(face_model_paths(tmp.path()).model_dir, tmp.path());
    fs::remove(tmp.file("models"));
    fs::create_directory(tmp.file("models"));
    EXPECT_EQ(face_model_paths(tmp.path()).model_dir, tmp.file("models"));
    EXPECT_EQ(face_model_paths(tmp.path()).recognizer, tmp.file("models") + "/" + kRecognizerModelFile);
}

TEST(FaceModelFiles, MissingFilesAreNamedInOrder) {
    TempDir tmp;
    const FaceModelPaths paths = face_model_paths(tmp.path());
    // Reads the error straight away, so it may be called only while a file is missing. The
    // successful case at the end is therefore checked without it.
    auto missing = [&]() { return check_face_model_files(paths).error().full_text(); };
    EXPECT_EQ(missing(), i18n::tr("face.runtime_file_missing", {{"path", paths.detector}}));
    fs::create_directory(paths.detector);  // a directory under the model's name
    // The recognizer now exists, so the message can only be about the directory that stands in the
    // detector's place.
    std::ofstream(paths.recognizer) << "x";
    EXPECT_EQ(missing(), i18n::tr("face.runtime_file_missing", {{"path", paths.detector}}));
    fs::remove(paths.detector);
    std::ofstream(paths.detector) << "x";
    fs::remove(paths.recognizer);
    EXPECT_EQ(missing(), i18n::tr("face.runtime_file_missing", {{"path", paths.recognizer}}));
    std::ofstream(paths.recognizer) << "x";
    // One byte of text is enough here: this check asks whether the files exist and leaves their
    // content to read_checked_model.
    EXPECT_TRUE(check_face_model_files(paths));
}

TEST(FaceModelFiles, DamagedFilesAreToldApart) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> (*transform)(std::vector<std::uint8_t>);
        const char* reason;
    };
    // Each reason is a piece of text that must appear in the message next to the file's path, so
    // that a user can tell what to repair.
    const Case cases[] = {
        {"LFS pointer", lfs_pointer, "Git LFS pointer"},
        {"truncated", first_half, "truncated"},
        {"empty", empty, "empty"},
        {"HTML error page", html_page, "not an ONNX model"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        copy_models(tmp.path(), c.transform);
        auto model = read_checked_model(tmp.file(kDetectorModelFile));
        ASSERT_FALSE(model) << c.what;
        const std::string text = model.error().full_text();
        EXPECT_NE(text.find(tmp.file(kDetectorModelFile)), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
        // Both placeholders are filled with a byte that does not occur in normal text. What stands
        // before its first occurrence is the fixed opening of the message in the current language,
        // and only that part is compared.
        const std::string stem = i18n::tr("face.model_damaged", {{"path", "\x01"}, {"reason", "\x01"}});
        EXPECT_EQ(text.substr(0, stem.find('\x01')), stem.substr(0, stem.find('\x01'))) << text;
    }
}

TEST(FaceModelFiles, SignaturesOfTheStandInModels) {
    // The models come with an open input size, declared as -1, and with a fixed one of 640 x 640.
    // Everything else in the signature must be the same for both.
    for (bool fixed : {false, true}) {
        const FaceModelPaths paths = face_model_paths(stand_in_models(fixed));
        auto det = read_checked_model(paths.detector);
        ASSERT_TRUE(det) << det.error().full_text();
        ASSERT_EQ(det->signature.inputs.size(), 1u);
        EXPECT_EQ(det->signature.inputs[0].name, "input");
        const std::vector<std::int64_t> dims = fixed ? std::vector<std::int64_t>{1, 3, 640, 640}
                                                     : std::vector<std::int64_t>{1, 3, -1, -1};
        EXPECT_EQ(det->signature.inputs[0].dims, dims);
        // Three strides with four outputs each make twelve. Index 3 is the last of the first
        // group, the points for stride 8.
        ASSERT_EQ(det->signature.outputs.size(), 12u);
        EXPECT_EQ(det->signature.outputs[3].name, "kps_8");
        EXPECT_EQ(det->signature.outputs[3].elem_type, kOnnxFloat);
        auto rec = read_checked_model(paths.recognizer);
        ASSERT_TRUE(rec) << rec.error().full_text();
        ASSERT_EQ(rec->signature.inputs.size(), 1u);  // weights are initializers, not inputs
        EXPECT_EQ(rec->signature.inputs[0].name, "data");
        ASSERT_EQ(rec->signature.outputs.size(), 1u);
        EXPECT_EQ(rec->signature.outputs[0].name, "fc1");
    }
}

TEST(FaceModelFiles, EveryCutOfAModelIsRefused) {
    const auto bytes = read_all(stand_in_models() + "/" + kDetectorModelFile);
    ASSERT_GT(bytes.size(), 1000u);
    // Tries every length from 0 to 299 bytes and then every 97th. The whole file is checked after
    // the loop, so the refusals cannot come from a reader that refuses everything.
    for (std::size_t cut = 0; cut < bytes.size(); cut += (cut < 300 ? 1 : 97)) {
        EXPECT_FALSE(read_onnx_signature(std::span(bytes).first(cut))) << "cut at " << cut;
    }
    EXPECT_TRUE(read_onnx_signature(bytes));
}

TEST(FaceModelFiles, ArbitraryBytesAreRefused) {
    std::vector<std::uint8_t> noise(4096);
    std::uint32_t state = 12345;
    for (int round = 0; round < 50; ++round) {
        // The unsigned arithmetic wraps around at 32 bits, and the top byte is taken because the
        // low bits of such a generator repeat quickly. The seed is fixed, so each run tests the
        // same bytes, and the state carries on from round to round, so the buffers differ.
        for (auto& b : noise) b = static_cast<std::uint8_t>((state = state * 1664525 + 1013904223) >> 24);
        EXPECT_FALSE(read_onnx_signature(noise)) << round;
    }
}

TEST(FaceModelRuntime, LoadsOnTheCpuWithTheDetectorInputSize) {
    EXPECT_EQ(kFaceProvider, "CPU");
    FaceModelRuntime dynamic_runtime;
    auto engine = dynamic_runtime.create_engine(face_model_paths(stand_in_models()));
    ASSERT_TRUE(engine) << engine.error().full_text();
    EXPECT_EQ(dynamic_runtime.state(), FaceModelRuntime::State::Loaded);
    // An empty size means that the model accepts any, and the tensor size then follows from the
    // photo.
    EXPECT_FALSE(engine->detector_input_size);
    FaceModelRuntime fixed_runtime;
    auto fixed = fixed_runtime.create_engine(face_model_paths(stand_in_models(true)));
    ASSERT_TRUE(fixed) << fixed.error().full_text();
    ASSERT_TRUE(fixed->detector_input_size);
    EXPECT_EQ(fixed->detector_input_size->width, 640);
    EXPECT_EQ(fixed->detector_input_size->height, 640);
}

// A missing file leaves the runtime in NotLoaded, so the same runtime succeeds as soon as the
// models are there, without a restart.
TEST(FaceModelRuntime, MissingFilesAreNotRemembered) {
    TempDir tmp;
    FaceModelRuntime runtime;
    const FaceModelPaths paths = face_model_paths(tmp.path());
    auto none = runtime.create_engine(paths);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().full_text(), i18n::tr("face.runtime_file_missing", {{"path", paths.detector}}));
    EXPECT_EQ(runtime.state(), FaceModelRuntime::State::NotLoaded);
    EXPECT_FALSE(face_models_available(runtime, paths));
    copy_models(tmp.path());
    EXPECT_TRUE(runtime.create_engine(paths));
    EXPECT_TRUE(face_models_available(runtime, paths));
    // The files are asked about even after a successful load, so removing one makes the models
    // unavailable again.
    fs::remove(paths.recognizer);
    EXPECT_FALSE(face_models_available(runtime, paths));
}

// Here the file exists but is damaged, so a load was really attempted. From then on this runtime
// repeats the first error word for word, even when good files have taken the place of the bad
// ones; only a new runtime tries again.
TEST(FaceModelRuntime, AFailedFirstLoadIsRemembered) {
    TempDir tmp;
    copy_models(tmp.path(), lfs_pointer);
    FaceModelRuntime runtime;
    const FaceModelPaths paths = face_model_paths(tmp.path());
    auto first = runtime.create_engine(paths);
    ASSERT_FALSE(first);
    EXPECT_EQ(runtime.state(), FaceModelRuntime::State::Failed);
    EXPECT_EQ(runtime.remembered_failure(), first.error().full_text());
    copy_models(tmp.path());  // the real file arrives
    auto again = runtime.create_engine(paths);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().full_text(), first.error().full_text());
    EXPECT_FALSE(face_models_available(runtime, paths));
    FaceModelRuntime fresh;  // a new process would load them
    EXPECT_TRUE(fresh.create_engine(paths));
}

TEST(FaceModelRuntime, ModelsTheNetworkLibraryRefusesAreUnusable) {
    TempDir tmp;
    copy_models(tmp.path());
    // A whole ONNX file whose graph the network library cannot build: an operator it does not know.
    const std::string script = tmp.file("odd.py");
    // The script overwrites the detector copied above, while the recognizer stays good. The graph
    // has a single node from a made-up operator domain.
    std::ofstream(script) << "import onnx, sys\n"
                             "from onnx import helper, TensorProto\n"
                             "n = helper.make_node('NoSuchOperator', ['input'], ['cls_8'], domain='kestil.test')\n"
                             "g = helper.make_graph([n], 'odd', [helper.make_tensor_value_info('input', TensorProto.FLOAT, [1, 3, 8, 8])],"
                             " [helper.make_tensor_value_info('cls_8', TensorProto.FLOAT, None)])\n"
                             "m = helper.make_model(g, opset_imports=[helper.make_opsetid('', 13), helper.make_opsetid('kestil.test', 1)])\n"
                             "onnx.save(m, sys.argv[1])\n";
    ASSERT_TRUE(kestil::testing::run_tool({"/usr/bin/python3", script, tmp.file(kDetectorModelFile)}));
    FaceModelRuntime runtime;
    auto engine = runtime.create_engine(face_model_paths(tmp.path()));
    ASSERT_FALSE(engine);
    // The library's own words are not known here, so the error is filled in as empty and the
    // message is compared only up to the point where they would begin.
    const std::string stem = i18n::tr("face.model_unusable", {{"path", tmp.file(kDetectorModelFile)}, {"error", ""}});
    EXPECT_EQ(engine.error().full_text().substr(0, stem.size()), stem);
    EXPECT_EQ(runtime.state(), FaceModelRuntime::State::Failed);
}

TEST(FaceModelRuntime, EnginesOfOneRuntimeRunSideBySide) {
    FaceModelRuntime runtime;
    const FaceModelPaths paths = face_model_paths(stand_in_models());
    const auto photo = kestil::testing::encode_bmp(
        kestil::testing::paint_photo(640, 480, {100, 100, 100}, {{200, 150, 40}, {450, 300, 30, {255, 60, 0}}}));
    // The vector has its full size before the threads start and each thread writes to its own
    // entry, so no lock is needed.
    std::vector<std::vector<DetectedFace>> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            // The runtime is shared but the engine is not: each thread asks for its own, and the
            // first load may still be going on when the others ask.
            auto engine = runtime.create_engine(paths);
            // A thread that gets no engine leaves its entry empty, and the size check after the
            // joins reports it.
            if (!engine) return;
            for (int round = 0; round < 3; ++round) {
                auto faces = analyze_faces_in_image(*engine, photo, 1);
                if (faces) results[i] = std::move(faces).value();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        // The size is checked first, and the loop starts with entry 0, so results[0] is known to
        // hold two faces before any other entry is compared with it. The numbers must be exactly
        // equal, as all threads analyse the same photo with the same models.
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].bbox, results[0][0].bbox);
        EXPECT_EQ(r[1].embedding, results[0][1].embedding);
    }
}

}  // namespace
}  // namespace kestil::faces
