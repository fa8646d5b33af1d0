// The updater end to end against a local HTTPS server with a throw-away authority and a
// signing key made here: check, download with progress, the refusals of a bad package
// or a misbehaving server (nothing installed after any of them), cancel, and the
// installation that swaps a tree in a temporary folder and starts its "new version".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>

#include "app/update/update_manager.h"
#include "platform/crypto/minisign.h"
#include "platform/fs/tree_ops.h"
#include "tests/support/fake_program.h"
#include "tests/support/http_test_server.h"
#include "tests/support/minisign_signer.h"
#include "tests/support/tar_fixture.h"
#include "tests/support/temp_dir.h"

namespace kestil::app::update {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kHost = "updates.kestil.test";
constexpr const char* kManifestPath = "/updates/stable/linux-x64/latest.json";
constexpr const char* kPackagePath = "/pkg/kestil-1.2.0.tar.gz";

struct Recorded {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    bool shutdown_begun = false;
    bool ready_for_install = false;
    std::optional<int> exit_code;

    std::vector<std::pair<std::string, std::string>> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
};

class UpdateFlowTest : public ::testing::Test {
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
        server_->clear_requests();
        root_ = dir_.file("apps/kestil");
        fs::create_directories(root_ + "/bin");
        fs::create_directories(root_ + "/share/kestil");
        testing::write_script(root_ + "/bin/kestil", "echo old > " + dir_.file("started.txt") + "\n");
        std::ofstream(root_ + "/share/kestil/release-version") << "1.1.3\n";
        package_ = make_release("1.2.0", 300000);
        package_file_ = dir_.file("package.tar.gz");
        std::ofstream(package_file_, std::ios::binary) << package_;
        serve(manifest("1.2.0", signer_->signature_base64(package_, "timestamp:1\tversion:1.2.0")),
              {{"body_file", package_file_}, {"chunk", 16384}, {"delay_ms", 15}});
    }

    // A release tree whose bin/kestil records its arguments, padded with `padding`
    // bytes that do not compress, so the download takes a few chunks.
    std::string make_release(const std::string& version, std::size_t padding) {
        std::mt19937 random(7);
        std::string noise;
        static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (std::size_t i = 0; i < padding; ++i) noise.push_back(kChars[random() % 62]);
        const std::string script = "#!/bin/sh\necho \"$@\" > " + dir_.file("started.txt") + "\n";
        return testing::make_tar_gz(
            dir_.path(), json::array({{{"name", "./bin/kestil"}, {"data", script}, {"mode", "755"}},
                                      {{"name", "./share/kestil/release-version"}, {"data", version + "\n"}},
                                      {{"name", "./share/kestil/padding"}, {"data", noise}}}));
    }

    static json manifest(const std::string& version, const std::string& signature,
                         const std::string& url = std::string("https://") + kHost + kPackagePath) {
        return {{"version", version},
                {"notes", "New things"},
                {"pub_date", "2024-05-01T10:00:00Z"},
                {"platforms", {{"linux-x86_64-tar", {{"url", url}, {"signature", signature}}}}}};
    }

    void serve(const json& manifest_body, json package_route, json extra = json::object()) {
        json routes = extra;
        routes[kManifestPath] = {{"body", manifest_body.dump()}, {"headers", {{"Content-Type", "application/json"}}}};
        routes[kPackagePath] = std::move(package_route);
        server_->set_routes(routes);
    }

    UpdateSettings settings() const {
        UpdateSettings s;
        s.current_version = "1.1.3";
        s.download_host = kHost;
        s.pubkey = signer_->public_key_base64();
        s.ca_file = ca_->ca_cert;
        s.loopback_port = server_->port();
        // Generous limits: a loaded machine (the whole suite at once) slows the Python test
        // server's TLS handshakes and chunks by hundreds of milliseconds. The tests of the
        // limits themselves tighten them.
        s.check_timeout = 30000ms;
        s.download_timeout = 60000ms;
        s.connect_timeout = 30000ms;
        s.low_speed_bytes = 2000;
        s.low_speed_window = 10000ms;
        s.progress_interval = 40ms;
        return s;
    }
    // A stall window short enough that a trickling server meets it within a test.
    UpdateSettings short_stall() const {
        UpdateSettings s = settings();
        s.low_speed_window = 400ms;
        return s;
    }

    std::unique_ptr<UpdateManager> manager(UpdateSettings s) {
        UpdateHooks hooks;
        hooks.emit = [this](std::string_view name, const std::string& payload) {
            std::lock_guard lock(recorded_.mutex);
            recorded_.events.emplace_back(std::string(name), payload);
        };
        hooks.begin_install_shutdown = [this]() -> Status {
            recorded_.shutdown_begun = true;
            return {};
        };
        hooks.shutdown_ready_for_install = [this]() -> Result<bool> { return recorded_.ready_for_install; };
        hooks.exit_process = [this](int code) { recorded_.exit_code = code; };
        auto env = system_install_environment({"--serve-http"});
        env.executable_path = [this]() -> Result<std::string> { return root_ + "/bin/kestil"; };
        env.available_bytes = [this](const std::string& path) -> Result<std::uint64_t> {
            if (available_) return *available_;
            return platform::available_bytes(path);
        };
        env.can_write = [this](const std::string& dir) { return dir != unwritable_; };
        return std::make_unique<UpdateManager>(std::move(s), std::move(hooks), std::move(env));
    }
    std::unique_ptr<UpdateManager> manager() { return manager(settings()); }

    // Check and download; the status when the download has ended.
    UpdateStatus check_and_download(UpdateManager& m) {
        auto checked = m.check();
        EXPECT_TRUE(checked.ok()) << checked.error();
        auto started = m.start_download();
        EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
        m.wait_for_download();
        return m.status();
    }

    std::string installed_version() const { return testing::read_text(root_ + "/share/kestil/release-version"); }
    std::vector<std::string> beside_root() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.file("apps"))) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    void expect_nothing_installed(UpdateManager& m) {
        EXPECT_EQ(*m.slots().package->lock(), nullptr);
        EXPECT_EQ(installed_version(), "1.1.3\n");
        EXPECT_EQ(beside_root(), std::vector<std::string>{"kestil"});
        EXPECT_FALSE(recorded_.shutdown_begun);
    }

    static testing::TempDir* shared_;
    static testing::TestCa* ca_;
    static testing::TestHttpServer* server_;
    static testing::MinisignSigner* signer_;

    testing::TempDir dir_;
    std::string root_;
    std::string package_;
    std::string package_file_;
    Recorded recorded_;
    std::optional<std::uint64_t> available_;
    std::string unwritable_;
};
testing::TempDir* UpdateFlowTest::shared_ = nullptr;
testing::TestCa* UpdateFlowTest::ca_ = nullptr;
testing::TestHttpServer* UpdateFlowTest::server_ = nullptr;
testing::MinisignSigner* UpdateFlowTest::signer_ = nullptr;

TEST_F(UpdateFlowTest, FindsANewerReleaseAndDownloadsItWithProgress) {
    auto m = manager();
    auto checked = m->check();
    ASSERT_TRUE(checked.ok()) << checked.error();
    EXPECT_EQ(checked->phase, UpdatePhase::Available);
    EXPECT_EQ(checked->version, "1.2.0");
    EXPECT_EQ(checked->notes, "New things");
    EXPECT_EQ(server_->requests().at(0)["headers"]["Accept"], "application/json");

    ASSERT_TRUE(m->start_download().ok());
    EXPECT_EQ(m->start_download().error(), "The update is not ready to download.");
    m->wait_for_download();
    const auto status = m->status();
    EXPECT_EQ(status.phase, UpdatePhase::Ready) << status.error.value_or("");
    EXPECT_EQ(status.downloaded_bytes, package_.size());
    EXPECT_EQ(status.total_bytes, package_.size());
    ASSERT_NE(*m->slots().package->lock(), nullptr);
    EXPECT_EQ(**m->slots().package->lock(), package_);
    EXPECT_EQ(server_->requests().back()["headers"]["Accept"], "application/octet-stream");

    const auto events = recorded_.snapshot();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().first, "update-status");
    EXPECT_EQ(events.back().second, write_update_status(status));
    int progress = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].first, "update-progress");
        const auto pair = json::parse(events[i].second);
        EXPECT_LE(pair[0].get<std::uint64_t>(), package_.size());
        EXPECT_EQ(pair[1].get<std::uint64_t>(), package_.size());
        ++progress;
    }
    EXPECT_GE(progress, 1);
}

TEST_F(UpdateFlowTest, CheckOutcomesAndFailures) {
    auto m = manager();
    ASSERT_TRUE(m->check().ok());
    ASSERT_TRUE(m->slots().descriptor->lock()->has_value());

    // A 404 keeps the earlier offer visible.
    server_->set_routes({{kManifestPath, {{"status", 404}}}});
    EXPECT_EQ(m->check().error(), "Update manifest request returned HTTP 404 Not Found.");
    EXPECT_EQ(m->status().version, "1.2.0");
    EXPECT_EQ(m->status().phase, UpdatePhase::Error);

    // The same or an older version, and 204, are no news and drop the descriptor.
    for (const std::string version : {"1.1.3", "v1.1.3", "1.0.9", "1.1.3-rc.1"}) {
        serve(manifest(version, "c2ln"), {});
        auto r = m->check();
        ASSERT_TRUE(r.ok()) << version << ": " << r.error();
        EXPECT_EQ(*r, initial_update_status("1.1.3")) << version;
        EXPECT_FALSE(m->slots().descriptor->lock()->has_value());
    }
    ASSERT_TRUE(m->check().ok());
    server_->set_routes({{kManifestPath, {{"status", 204}}}});
    EXPECT_EQ(m->check()->phase, UpdatePhase::Idle);

    // A package on another host: offer withdrawn, an earlier descriptor kept.
    serve(manifest("1.2.0", "c2ln"), {});
    ASSERT_TRUE(m->check().ok());
    serve(manifest("1.3.0", "c2ln", "https://cdn.example/k.tar.gz"), {});
    EXPECT_EQ(m->check().error(), "Update artifact URL must use HTTPS on the configured download host.");
    EXPECT_EQ(m->status().version, std::nullopt);
    EXPECT_EQ((*m->slots().descriptor->lock())->version, "1.2.0");
    serve(manifest("1.3.0", "c2ln", std::string("http://") + kHost + kPackagePath), {});
    EXPECT_EQ(m->check().error(), "Update artifact URL must use HTTPS on the configured download host.");

    // The manifest redirected to another host: the redirect is the answer.
    server_->set_routes({{kManifestPath, {{"status", 302}, {"headers", {{"Location", "https://cdn.example/m.json"}}}}}});
    EXPECT_EQ(m->check().error(), "Update manifest request returned HTTP 302 Found.");

    // Too large, announced or not.
    server_->set_routes({{kManifestPath, {{"body", std::string(300000, ' ')}}}});
    EXPECT_EQ(m->check().error(), "Update manifest exceeds the 256 KiB limit.");
    server_->set_routes({{kManifestPath, {{"body", std::string(300000, ' ')}, {"no_length", true}, {"chunk", 8192}}}});
    EXPECT_EQ(m->check().error(), "Update manifest exceeds the 256 KiB limit.");
    server_->set_routes({{kManifestPath, {{"body", "{\"version\": 1"}}}});
    EXPECT_EQ(m->check().error().rfind("Invalid update manifest: ", 0), 0u);

    // Silence ends the check at its deadline, long before the server would answer.
    server_->set_routes({{kManifestPath, {{"stall_ms", 10000}, {"body", "{}"}}}});
    auto s = settings();
    s.check_timeout = 1000ms;
    auto quick = manager(s);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(quick->check().error(), "Update check timed out after 1 second.");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 6000ms);
}

// A background check that fails replies its failure and leaves the status a later page reads
// as the check found it; a check that was asked for keeps its failure in the status.
TEST_F(UpdateFlowTest, ABackgroundCheckKeepsItsFailureOutOfTheStatus) {
    auto m = manager();
    server_->set_routes({{kManifestPath, {{"status", 503}}}});
    EXPECT_EQ(m->check(CheckKind::Background).error(), "Update manifest request returned HTTP 503 Service Unavailable.");
    EXPECT_EQ(m->status(), initial_update_status("1.1.3"));

    // An offer from an earlier check stays on offer, whatever the kind of failure.
    serve(manifest("1.2.0", "c2ln"), {});
    const auto offered = m->check(CheckKind::Background);
    ASSERT_TRUE(offered.ok()) << offered.error();
    serve(manifest("1.3.0", "c2ln", "https://cdn.example/k.tar.gz"), {});
    EXPECT_FALSE(m->check(CheckKind::Background).ok());
    EXPECT_EQ(m->status(), *offered);
    server_->set_routes({{kManifestPath, {{"status", 404}}}});
    EXPECT_FALSE(m->check(CheckKind::Background).ok());
    EXPECT_EQ(m->status(), *offered);

    EXPECT_EQ(m->check(CheckKind::Asked).error(), "Update manifest request returned HTTP 404 Not Found.");
    EXPECT_EQ(m->status().phase, UpdatePhase::Error);
    EXPECT_EQ(m->status().error, "Update manifest request returned HTTP 404 Not Found.");
}

TEST_F(UpdateFlowTest, NoKeyNoRequestAndBusyChecksChangeNothing) {
    auto s = settings();
    s.pubkey = "  \n";
    auto m = manager(s);
    EXPECT_EQ(m->check().error(), "Updater signing public key is not configured.");
    EXPECT_TRUE(server_->requests().empty());

    auto busy = manager();
    for (auto phase : {UpdatePhase::Checking, UpdatePhase::Downloading}) {
        busy->slots().status->lock()->phase = phase;
        auto r = busy->check();
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->phase, phase);
    }
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UpdateFlowTest, BadPackagesAndBadServersAreRefusedAndNothingIsInstalled) {
    testing::MinisignSigner stranger;
    struct Case {
        const char* what;
        json manifest;
        json package_route;
        std::string error;
        json extra = json::object();
        bool prefix = false;  // `error` starts the text (the HTTP client's own words follow)
        bool short_stall = false;
    };
    const std::string good_signature = signer_->signature_base64(package_, "timestamp:1\tversion:1.2.0");
    const std::string url = std::string("https://") + kHost;
    const std::vector<Case> cases = {
        {"bad signature", manifest("1.2.0", signer_->signature_base64("other bytes", "version:1.2.0")),
         {{"body_file", package_file_}}, "The signature verification failed"},
        {"other key", manifest("1.2.0", stranger.signature_base64(package_, "version:1.2.0")),
         {{"body_file", package_file_}}, "The signature was created with a different key than the one provided"},
        {"signed for another version", manifest("1.2.0", signer_->signature_base64(package_, "version:1.2.1")),
         {{"body_file", package_file_}},
         "The update was signed for version 1.2.1 but the update endpoint announced version 1.2.0. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"announced longer than sent", manifest("1.2.0", good_signature),
         {{"body_file", package_file_}, {"length", 400000}}, "transfer closed with ", {}, true},
        {"server closes mid-body", manifest("1.2.0", good_signature),
         {{"body_file", package_file_}, {"close_after", 100000}, {"chunk", 20000}}, "transfer closed with ", {}, true},
        {"redirect loop", manifest("1.2.0", good_signature),
         {{"status", 302}, {"headers", {{"Location", "/pkg/other"}}}}, "too many redirects (more than 10)",
         {{"/pkg/other", {{"status", 302}, {"headers", {{"Location", kPackagePath}}}}}}},
        {"redirect to http", manifest("1.2.0", good_signature),
         {{"status", 302}, {"headers", {{"Location", std::string("http://") + kHost + "/pkg/x"}}}},
         "`Download request failed with status: 302 Found`"},
        {"redirect to another host", manifest("1.2.0", good_signature),
         {{"status", 307}, {"headers", {{"Location", "https://cdn.example/x"}}}},
         "`Download request failed with status: 307 Temporary Redirect`"},
        {"not found", manifest("1.2.0", good_signature), {{"status", 404}},
         "`Download request failed with status: 404 Not Found`"},
        {"no content", manifest("1.2.0", good_signature), {{"status", 204}}, "The signature verification failed"},
        {"slow server", manifest("1.2.0", good_signature),
         {{"body_file", package_file_}, {"chunk", 100}, {"delay_ms", 100}},
         "the transfer stalled: fewer than 2000 bytes per second for 400 ms", {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve(c.manifest, c.package_route, c.extra);
        recorded_.events.clear();
        auto m = c.short_stall ? manager(short_stall()) : manager();
        const auto status = check_and_download(*m);
        EXPECT_EQ(status.phase, UpdatePhase::Error);
        ASSERT_TRUE(status.error.has_value());
        if (c.prefix) EXPECT_EQ(status.error->rfind(c.error, 0), 0u) << *status.error;
        else EXPECT_EQ(*status.error, c.error);
        EXPECT_EQ(status.version, "1.2.0");
        const auto events = recorded_.snapshot();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), std::make_pair(std::string("update-status"), write_update_status(status)));
        EXPECT_EQ(m->prepare_install().error(), "A verified update is not ready to install.");
        expect_nothing_installed(*m);
    }
}

TEST_F(UpdateFlowTest, ADowngradeIsNeverOffered) {
    serve(manifest("1.0.0", signer_->signature_base64(package_, "version:1.0.0")), {{"body_file", package_file_}});
    auto m = manager();
    auto checked = m->check();
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(checked->phase, UpdatePhase::Idle);
    EXPECT_EQ(m->start_download().error(), "There is no verified update available.");
    expect_nothing_installed(*m);
}

TEST_F(UpdateFlowTest, APackageOverTheLimitEndsTheDownloadAtOnce) {
    const std::string big = dir_.file("big.bin");
    {
        std::ofstream out(big, std::ios::binary);
        const std::string mib(1 << 20, 'k');
        for (int i = 0; i < 256; ++i) out << mib;
        out << 'k';
    }
    serve(manifest("1.2.0", "c2ln"), {{"body_file", big}, {"chunk", 1 << 20}});
    // 256 MiB pass through the test server before the limit: the generous limits give a loaded
    // machine time for it.
    auto m = manager();
    const auto status = check_and_download(*m);
    EXPECT_EQ(status.phase, UpdatePhase::Error);
    EXPECT_EQ(status.error, "Update package exceeds the 256 MiB limit.");
    EXPECT_EQ(status.total_bytes, (std::uint64_t{1} << 28) + 1);
    const auto events = recorded_.snapshot();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "update-status");  // sent while the transfer ran; nothing after it
    EXPECT_EQ(json::parse(events.back().second)["error"], "Update package exceeds the 256 MiB limit.");
    expect_nothing_installed(*m);
}

TEST_F(UpdateFlowTest, CancelStopsTheDownloadAndItsEvents) {
    serve(manifest("1.2.0", signer_->signature_base64(package_, "version:1.2.0")),
          {{"body_file", package_file_}, {"chunk", 4096}, {"delay_ms", 30}});
    auto m = manager();
    ASSERT_TRUE(m->check().ok());
    ASSERT_TRUE(m->start_download().ok());
    ASSERT_TRUE(testing::eventually([&] { return m->status().downloaded_bytes > 0; }));
    ASSERT_TRUE(m->cancel_download().ok());
    const auto after_cancel = recorded_.snapshot().size();
    const auto status = m->status();
    EXPECT_EQ(status.phase, UpdatePhase::Available);
    EXPECT_EQ(status.downloaded_bytes, 0u);
    EXPECT_EQ(status.total_bytes, std::nullopt);
    m->wait_for_download();
    EXPECT_EQ(m->status(), status);
    EXPECT_EQ(recorded_.snapshot().size(), after_cancel);
    EXPECT_EQ(*m->slots().package->lock(), nullptr);
    // Cancel is final for that download; a new one starts from the offer.
    serve(manifest("1.2.0", signer_->signature_base64(package_, "version:1.2.0")), {{"body_file", package_file_}});
    ASSERT_TRUE(m->start_download().ok());
    m->wait_for_download();
    EXPECT_EQ(m->status().phase, UpdatePhase::Ready);
}

TEST_F(UpdateFlowTest, InstallSwapsTheTreeAndStartsTheNewVersion) {
    auto m = manager();
    ASSERT_EQ(check_and_download(*m).phase, UpdatePhase::Ready);

    ASSERT_TRUE(m->prepare_install().ok());
    EXPECT_TRUE(recorded_.shutdown_begun);
    const auto staged = beside_root();
    ASSERT_EQ(staged.size(), 2u);
    EXPECT_EQ(staged[0].rfind(".kestil.staging-", 0), 0u);
    EXPECT_EQ(installed_version(), "1.1.3\n");

    EXPECT_EQ(m->install().error(), "Application shutdown has not completed for update installation.");
    recorded_.ready_for_install = true;
    auto installed = m->install();
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(recorded_.exit_code, 0);
    EXPECT_EQ(installed_version(), "1.2.0\n");
    ASSERT_TRUE(testing::eventually([&] { return testing::read_text(dir_.file("started.txt")) == "--after-update --serve-http\n"; }))
        << testing::read_text(dir_.file("started.txt"));
    const auto after = beside_root();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].rfind(".kestil.old-", 0), 0u);
    EXPECT_EQ(testing::read_text(dir_.file("apps/" + after[0] + "/share/kestil/release-version")), "1.1.3\n");
    EXPECT_EQ(m->status().phase, UpdatePhase::Ready);

    EXPECT_EQ(m->install().error(), "The verified update package is unavailable.");
    // The next start clears what the update left.
    auto tree = locate_install_tree(root_ + "/bin/kestil");
    ASSERT_TRUE(tree.ok());
    EXPECT_TRUE(remove_update_leftovers(*tree).empty());
    EXPECT_EQ(beside_root(), std::vector<std::string>{"kestil"});
}

TEST_F(UpdateFlowTest, AFailedStartPutsTheOldTreeBack) {
    auto m = manager();
    ASSERT_EQ(check_and_download(*m).phase, UpdatePhase::Ready);
    ASSERT_TRUE(m->prepare_install().ok());
    recorded_.ready_for_install = true;
    // The staged program cannot run: its interpreter line names nothing.
    const auto staged = dir_.file("apps/" + beside_root()[0]);
    testing::write_script(staged + "/bin/kestil", "");
    std::ofstream(staged + "/bin/kestil") << "#!/nonexistent/interpreter\n";
    auto installed = m->install();
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().rfind("The new version could not be started: ", 0), 0u) << installed.error();
    EXPECT_NE(installed.error().find("The installed version was kept."), std::string::npos);
    EXPECT_EQ(installed_version(), "1.1.3\n");
    EXPECT_FALSE(recorded_.exit_code.has_value());
}

TEST_F(UpdateFlowTest, PreparationRefusesWhatCannotWork) {
    auto m = manager();
    ASSERT_EQ(check_and_download(*m).phase, UpdatePhase::Ready);

    unwritable_ = dir_.file("apps");
    EXPECT_EQ(m->prepare_install().error(),
              "The folder " + dir_.file("apps") +
                  " cannot be changed by this user, so the app cannot update itself. Update it the way it was "
                  "installed, or ask an administrator to.");
    unwritable_.clear();

    available_ = 1000;
    const auto refused = m->prepare_install();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("Not enough free space to apply the update (estimated need: ", 0), 0u);
    EXPECT_NE(refused.error().find(" bytes on the app volume and 0 bytes on the temporary volume)."), std::string::npos);
    available_.reset();

    fs::remove(root_ + "/share/kestil/release-version");
    EXPECT_EQ(m->prepare_install().error(),
              "This installation cannot update itself: it was not installed from a release archive. Update it the way "
              "it was installed.");
    EXPECT_FALSE(recorded_.shutdown_begun);
    EXPECT_EQ(beside_root(), std::vector<std::string>{"kestil"});
    EXPECT_NE(*m->slots().package->lock(), nullptr);  // a refused preparation changes nothing
}

TEST(UpdateFreeSpace, TheRuleCountsTheUnpackedTreeAndTheMargin) {
    const auto need = space_need(100u << 20, (100u << 20) + kSpaceMargin);
    EXPECT_TRUE(need.enough);
    EXPECT_EQ(need.app, (100u << 20) + kSpaceMargin);
    EXPECT_FALSE(space_need(100u << 20, (100u << 20) + kSpaceMargin - 1).enough);
    EXPECT_EQ(space_need(UINT64_MAX - 5, UINT64_MAX).app, UINT64_MAX);
    EXPECT_EQ(space_message(need), "Not enough free space to apply the update (estimated need: 373293056 bytes on the "
                                   "app volume and 0 bytes on the temporary volume).");
}

}  // namespace
}  // namespace kestil::app::update
