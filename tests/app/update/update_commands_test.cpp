// The update commands through the program's dispatcher, with the runtime's own update
// manager and the real orderly shutdown: a local HTTPS server with a throw-away
// authority and a signing key made here serves the releases; the installed program is a
// release tree in a temporary folder whose bin/kestil records how it was started.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/start/update_runtime.h"
#include "tests/app/lifecycle/runtime_rig.h"
#include "tests/support/fake_program.h"
#include "tests/support/http_test_server.h"
#include "tests/support/minisign_signer.h"
#include "tests/support/tar_fixture.h"

namespace kestil::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Kind = shell::CommandReply::Kind;
namespace fs = std::filesystem;

constexpr const char* kHost = "updates.kestil.test";
constexpr const char* kManifestPath = "/updates/stable/linux-x64/latest.json";
constexpr const char* kPackagePath = "/pkg/kestil-1.2.0.tar.gz";
constexpr const char* kReadyPrefix = R"(event update-status {"phase":"ready")";

class UpdateCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared_ = new testing::TempDir();
        ca_ = new testing::TestCa(testing::make_test_ca(shared_->path(), {kHost}));
        server_ = new testing::TestHttpServer(shared_->path() + "/server", *ca_);
        signer_ = new testing::MinisignSigner();
    }
    static void TearDownTestSuite() {
        delete server_;
        delete signer_;
        delete ca_;
        delete shared_;
    }

    void SetUp() override {
        fs::create_directories(root() + "/bin");
        fs::create_directories(root() + "/share/kestil");
        testing::write_script(root() + "/bin/kestil", "echo old > " + work_.file("started.txt") + "\n");
        std::ofstream(root() + "/share/kestil/release-version") << "1.1.3\n";
        package_ = make_release("1.2.0");
        package_file_ = work_.file("package.tar.gz");
        std::ofstream(package_file_, std::ios::binary) << package_;
        serve("version:1.2.0", {{"body_file", package_file_}, {"chunk", 16384}, {"delay_ms", 15}});
        rig_ = std::make_unique<testing::RuntimeRig>([this](RuntimeInputs& in) {
            update::UpdateSettings s;
            s.current_version = "1.1.3";
            s.download_host = kHost;
            s.pubkey = signer_->public_key_base64();
            s.ca_file = ca_->ca_cert;
            s.loopback_port = server_->port();
            s.check_timeout = 2000ms;
            s.download_timeout = 8000ms;
            s.connect_timeout = 2000ms;
            s.progress_interval = 40ms;
            in.update_settings = s;
            auto env = update::system_install_environment({"--serve-http"});
            env.executable_path = [this]() -> Result<std::string> { return root() + "/bin/kestil"; };
            in.install_environment = std::move(env);
        });
    }
    void TearDown() override { rig_.reset(); }

    std::string root() const { return work_.file("apps/kestil"); }

    // A release tree whose bin/kestil writes its arguments down, with enough incompressible
    // padding that the download takes several chunks.
    std::string make_release(const std::string& version) {
        std::mt19937 random(11);
        std::string noise;
        for (int i = 0; i < 200000; ++i) noise.push_back(static_cast<char>('a' + random() % 26));
        const std::string script = "#!/bin/sh\necho \"$@\" > " + work_.file("started.txt") + "\n";
        return testing::make_tar_gz(
            work_.path(), json::array({{{"name", "./bin/kestil"}, {"data", script}, {"mode", "755"}},
                                       {{"name", "./share/kestil/release-version"}, {"data", version + "\n"}},
                                       {{"name", "./share/kestil/padding"}, {"data", noise}}}));
    }

    // The manifest offers 1.2.0, signed with the trusted comment `signed`.
    void serve(const std::string& signed_comment, json package_route) {
        const json manifest = {
            {"version", "1.2.0"},
            {"notes", "New things"},
            {"platforms",
             {{"linux-x86_64-tar",
               {{"url", std::string("https://") + kHost + kPackagePath},
                {"signature", signer_->signature_base64(package_, "timestamp:1\t" + signed_comment)}}}}}};
        server_->set_routes({{kManifestPath, {{"body", manifest.dump()}}}, {kPackagePath, std::move(package_route)}});
    }

    shell::CommandReply call(const std::string& command) { return rig_->call("main", command); }
    json status() { return json::parse(call("update_status").body); }

    void set_up() {
        rig_->hooks.on_setup(rig_->shell, rig_->shell);
        ASSERT_TRUE(rig_->log->wait_for_line("watchdog started"));
    }
    // Check and download through the commands; waits for the closing "update-status".
    void check_and_download(const std::string& final_prefix = kReadyPrefix) {
        const auto checked = call("check_update");
        ASSERT_EQ(checked.kind, Kind::Json) << checked.body;
        ASSERT_EQ(json::parse(checked.body)["phase"], "available");
        ASSERT_EQ(call("download_update").body, "null");
        ASSERT_TRUE(rig_->log->wait_for_prefix(final_prefix));
    }
    std::vector<std::string> events(const std::string& name) {
        std::vector<std::string> out;
        const std::string prefix = "event " + name + " ";
        for (const auto& l : rig_->log->lines())
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }
    std::vector<std::string> beside_root() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(work_.file("apps"))) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    void expect_nothing_installed() {
        EXPECT_EQ(testing::read_text(root() + "/share/kestil/release-version"), "1.1.3\n");
        EXPECT_EQ(beside_root(), std::vector<std::string>{"kestil"});
        EXPECT_EQ(call("shutdown_status").body, R"({"phase":"idle","message":null})");
        EXPECT_TRUE(events("update-shutdown-ready").empty());
    }

    static testing::TempDir* shared_;
    static testing::TestCa* ca_;
    static testing::TestHttpServer* server_;
    static testing::MinisignSigner* signer_;

    testing::TempDir work_;
    std::string package_;
    std::string package_file_;
    std::unique_ptr<testing::RuntimeRig> rig_;
};
testing::TempDir* UpdateCommandsTest::shared_ = nullptr;
testing::TestCa* UpdateCommandsTest::ca_ = nullptr;
testing::TestHttpServer* UpdateCommandsTest::server_ = nullptr;
testing::MinisignSigner* UpdateCommandsTest::signer_ = nullptr;

TEST_F(UpdateCommandsTest, ANewerReleaseIsFoundAndDownloadedWithProgressEvents) {
    // The manager is there before the set-up; the install steps need the application state.
    EXPECT_EQ(call("update_status").body,
              R"({"phase":"idle","currentVersion":"1.1.3","version":null,"notes":null,"downloadedBytes":0,)"
              R"("totalBytes":null,"error":null})");
    EXPECT_EQ(call("prepare_update_install").body, state_not_ready_text("prepare_update_install"));
    set_up();

    const auto checked = call("check_update");
    ASSERT_EQ(checked.kind, Kind::Json) << checked.body;
    EXPECT_EQ(checked.body,
              R"({"phase":"available","currentVersion":"1.1.3","version":"1.2.0","notes":"New things",)"
              R"("downloadedBytes":0,"totalBytes":null,"error":null})");
    EXPECT_TRUE(events("update-status").empty());  // the check answers; it sends nothing

    EXPECT_EQ(call("download_update").body, "null");
    const auto again = call("download_update");
    EXPECT_EQ(again.kind, Kind::Error);
    EXPECT_EQ(again.body, "The update is not ready to download.");
    ASSERT_TRUE(rig_->log->wait_for_prefix(kReadyPrefix));

    const auto progress = events("update-progress");
    ASSERT_FALSE(progress.empty());
    std::uint64_t last = 0;
    for (const auto& p : progress) {
        const auto pair = json::parse(p);
        EXPECT_GE(pair[0].get<std::uint64_t>(), last);
        EXPECT_EQ(pair[1], package_.size());
        last = pair[0];
    }
    const auto s = status();
    EXPECT_EQ(s["phase"], "ready");
    EXPECT_EQ(s["downloadedBytes"], package_.size());
    EXPECT_EQ(s["totalBytes"], package_.size());
    EXPECT_EQ(events("update-status"), std::vector<std::string>{call("update_status").body});
}

TEST_F(UpdateCommandsTest, RefusalsLeaveNothingInstalled) {
    set_up();
    // Nothing downloaded yet: neither step starts anything.
    EXPECT_EQ(call("install_update").body, "Application shutdown has not completed for update installation.");
    EXPECT_EQ(call("download_update").body, "There is no verified update available.");

    // A package signed for another version than the manifest offers.
    serve("version:1.2.1", {{"body_file", package_file_}});
    check_and_download(R"(event update-status {"phase":"error")");
    const auto s = status();
    EXPECT_EQ(s["error"],
              "The update was signed for version 1.2.1 but the update endpoint announced version 1.2.0. The endpoint "
              "response may have been tampered with to force installing a different release.");
    EXPECT_EQ(call("prepare_update_install").body, "A verified update is not ready to install.");
    EXPECT_EQ(call("install_update").body, "Application shutdown has not completed for update installation.");
    expect_nothing_installed();

    // A manifest that sends the package to another host is refused by the check itself.
    server_->set_routes({{kManifestPath,
                          {{"body", json{{"version", "1.3.0"},
                                         {"url", "https://cdn.example/kestil.tar.gz"},
                                         {"signature", "c2ln"}}
                                        .dump()}}}});
    const auto refused = call("check_update");
    EXPECT_EQ(refused.kind, Kind::Error);
    EXPECT_EQ(refused.body, "Update artifact URL must use HTTPS on the configured download host.");
    EXPECT_EQ(status()["phase"], "error");
    expect_nothing_installed();
}

TEST_F(UpdateCommandsTest, CancelEndsTheDownloadAndItsEvents) {
    set_up();
    serve("version:1.2.0", {{"body_file", package_file_}, {"chunk", 4096}, {"delay_ms", 30}});
    ASSERT_EQ(json::parse(call("check_update").body)["phase"], "available");
    ASSERT_EQ(call("download_update").body, "null");
    ASSERT_TRUE(rig_->log->wait_for_prefix("event update-progress "));

    EXPECT_EQ(call("cancel_update_download").body, "null");
    const auto after_cancel = rig_->log->lines().size();
    EXPECT_EQ(status()["phase"], "available");
    EXPECT_EQ(status()["downloadedBytes"], 0);
    EXPECT_EQ(status()["totalBytes"], nullptr);
    std::this_thread::sleep_for(300ms);  // longer than several chunks and progress intervals
    EXPECT_EQ(rig_->log->lines().size(), after_cancel);
    EXPECT_EQ(status()["phase"], "available");
    EXPECT_EQ(call("prepare_update_install").body, "A verified update is not ready to install.");
    expect_nothing_installed();
}

TEST_F(UpdateCommandsTest, InstallAfterTheOrderlyShutdownSwapsTheTreeAndStartsTheNewVersion) {
    set_up();
    rig_->scanner_hold->open();  // the shutdown waits for the scanner to read its Stop
    check_and_download();

    EXPECT_EQ(call("prepare_update_install").body, "null");
    ASSERT_TRUE(rig_->log->wait_for_line("event update-shutdown-ready null"));
    EXPECT_TRUE(testing::eventually([&] { return call("shutdown_status").body == R"({"phase":"finished","message":null})"; }));
    // The shutdown handed over instead of exiting; the release waits unpacked beside the tree.
    const auto lines = rig_->log->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "exit 0"), 0);
    EXPECT_EQ(testing::read_text(root() + "/share/kestil/release-version"), "1.1.3\n");
    ASSERT_EQ(beside_root().size(), 2u);
    EXPECT_EQ(beside_root()[0].rfind(".kestil.staging-", 0), 0u);

    EXPECT_EQ(call("install_update").body, "null");
    EXPECT_TRUE(rig_->log->wait_for_line("exit 0"));
    EXPECT_EQ(testing::read_text(root() + "/share/kestil/release-version"), "1.2.0\n");
    ASSERT_TRUE(testing::eventually(
        [&] { return testing::read_text(work_.file("started.txt")) == "--after-update --serve-http\n"; }))
        << testing::read_text(work_.file("started.txt"));
    // A second installation has nothing left to install; the next start clears the old tree.
    EXPECT_EQ(call("install_update").body, "The verified update package is unavailable.");
    ASSERT_EQ(beside_root().size(), 2u);
    EXPECT_EQ(beside_root()[0].rfind(".kestil.old-", 0), 0u);
    EXPECT_TRUE(clear_update_leftovers(root() + "/bin/kestil").empty());
    EXPECT_EQ(beside_root(), std::vector<std::string>{"kestil"});
}

TEST(UpdateStart, ArgumentsOfTheNewVersionAndTheSettingsOfTheStart) {
    EXPECT_TRUE(started_after_update({"--serve-http", "--after-update"}));
    EXPECT_FALSE(started_after_update({"--serve-http"}));
    EXPECT_EQ(arguments_for_new_version({"--after-update", "--serve-http=127.0.0.1:5000", "--after-update"}),
              std::vector<std::string>{"--serve-http=127.0.0.1:5000"});

    const std::map<std::string, std::string> vars = {{"ORMELA_UPDATE_HOST", "mirror.example"},
                                                     {"ORMELA_UPDATE_PORT", "8443"}};
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    auto normal = update_settings_from_env(env, false);
    ASSERT_TRUE(normal.ok());
    EXPECT_EQ(normal->current_version, running_version());
    EXPECT_EQ(normal->download_host, "mirror.example");
    EXPECT_FALSE(normal->loopback_port.has_value());  // a test seam, read in test mode only
    auto test = update_settings_from_env(env, true);
    ASSERT_TRUE(test.ok());
    EXPECT_EQ(test->loopback_port, 8443);
    // A test may have this build offered as newer than the one running.
    const EnvLookup older = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "ORMELA_UPDATE_RUNNING_VERSION") return "1.1.2";
        return std::nullopt;
    };
    EXPECT_EQ(update_settings_from_env(older, true)->current_version, "1.1.2");
    EXPECT_EQ(update_settings_from_env(older, false)->current_version, running_version());
    const EnvLookup not_a_version = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "ORMELA_UPDATE_RUNNING_VERSION") return "latest";
        return std::nullopt;
    };
    EXPECT_FALSE(update_settings_from_env(not_a_version, true).ok());
    const EnvLookup bad = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "ORMELA_UPDATE_HOST") return "Mirror.example:443";
        return std::nullopt;
    };
    EXPECT_FALSE(update_settings_from_env(bad, false).ok());
}

}  // namespace
}  // namespace kestil::app
