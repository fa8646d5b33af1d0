// The update manager's guards and transitions that need no server: status, download
// and cancel guards, poisoned locks, the settings reader and the status JSON.
#include <gtest/gtest.h>

#include "app/update/update_manager.h"

namespace kestil::app::update {
namespace {

// These tests put an UpdateManager into a chosen state by writing straight into its slots (status,
// descriptor, package, download task), then call its public methods and compare the exact error
// text. No server is involved, because the calls are answered by a guard before network work would
// begin. The slots are shared, lockable state, so a test must let go of a slot before calling a
// method that locks it. Poisoning a slot comes last in a test, since later calls that need the
// slot then fail. The remaining tests check the status JSON, the settings reader and the wording
// of durations.
UpdateManager make_manager() {
    UpdateSettings s;
    s.current_version = "1.1.3";
    return UpdateManager(s, UpdateHooks{}, InstallEnvironment{});
}

// The URL is dereferenced without a check, so the literal must stay one that parse_url accepts.
ReleaseDescriptor release() {
    ReleaseDescriptor d;
    d.version = "1.2.0";
    d.url = *net::parse_url("https://downloads.kestil-photos.example/p.tar.gz");
    d.signature = "x";
    return d;
}

// Version and error are overwritten on each call, so leaving an argument out clears that field;
// notes and byte counters stay as they were. The lock is held until the function returns, which
// frees the slot for the manager call that follows.
void set_status(UpdateManager& m, UpdatePhase phase, std::optional<std::string> version = std::nullopt,
                std::optional<std::string> error = std::nullopt) {
    auto s = m.slots().status->lock();
    s->phase = phase;
    s->version = std::move(version);
    s->error = std::move(error);
}

TEST(UpdateStatusJson, InitialStatusInKeyOrder) {
    // The comparison is on the whole string, so key order matters, and absent values must be
    // written as null rather than left out.
    EXPECT_EQ(write_update_status(initial_update_status("1.1.3")),
              R"({"phase":"idle","currentVersion":"1.1.3","version":null,"notes":null,"downloadedBytes":0,)"
              R"("totalBytes":null,"error":null})");
    UpdateStatus s = initial_update_status("1.1.3");
    s.phase = UpdatePhase::Downloading;
    s.version = "1.2.0";
    s.notes = "a \"b\"";
    s.downloaded_bytes = 4096;
    // This is the largest 64-bit unsigned value. It has to come out digit for digit; passing it
    // through a double would round it to 18446744073709551616.
    s.total_bytes = 18446744073709551615u;
    EXPECT_EQ(write_update_status(s),
              R"({"phase":"downloading","currentVersion":"1.1.3","version":"1.2.0","notes":"a \"b\"",)"
              R"("downloadedBytes":4096,"totalBytes":18446744073709551615,"error":null})");
    EXPECT_EQ(update_progress_json(4096, 8192), "[4096,8192]");
    EXPECT_EQ(update_progress_json(4096, std::nullopt), "[4096,null]");
}

TEST(UpdateManagerGuards, StatusStartsIdleAndSurvivesAPoisonedLock) {
    auto m = make_manager();
    EXPECT_EQ(m.status(), initial_update_status("1.1.3"));
    // A status unlike the initial one is stored first, so that the fallback below cannot be
    // mistaken for the stored value.
    set_status(m, UpdatePhase::Error, "1.2.0", "boom");
    m.slots().status->poison();
    // status() returns a plain status and has no way to report an error, so a poisoned lock yields
    // a fresh initial status with the current version. check() and cancel_download() return the
    // lock error instead.
    EXPECT_EQ(m.status(), initial_update_status("1.1.3"));
    EXPECT_EQ(m.check().error(), kPoisonedLockText);
    EXPECT_EQ(m.cancel_download().error(), kPoisonedLockText);
}

TEST(UpdateManagerGuards, DownloadNeedsADescriptorAndPhaseAvailable) {
    auto m = make_manager();
    set_status(m, UpdatePhase::Available, "1.2.0");
    // Phase Available is not enough by itself: without a stored descriptor there is nothing to
    // download.
    EXPECT_EQ(m.start_download().error(), "There is no verified update available.");
    *m.slots().descriptor->lock() = release();
    // With the descriptor in place, the phase alone causes the refusal. Downloading is in the
    // list, so a second start during a running download is turned away too.
    for (auto phase : {UpdatePhase::Idle, UpdatePhase::Ready, UpdatePhase::Error, UpdatePhase::Downloading,
                       UpdatePhase::Checking}) {
        set_status(m, phase, "1.2.0");
        EXPECT_EQ(m.start_download().error(), "The update is not ready to download.");
    }
    m.slots().descriptor->poison();
    // The phase is still Checking from the last loop pass, which would give the "not ready" text.
    // Getting the lock error shows that the descriptor lock is taken before the phase is judged.
    EXPECT_EQ(m.start_download().error(), kPoisonedLockText);
}

TEST(UpdateManagerGuards, CancelResetsTheCountersAndKeepsTheError) {
    auto m = make_manager();
    // Cancelling with nothing under way succeeds and leaves the phase at Idle.
    EXPECT_TRUE(m.cancel_download().ok());
    EXPECT_EQ(m.status().phase, UpdatePhase::Idle);

    set_status(m, UpdatePhase::Error, "1.2.0", "`Download request failed with status: 404 Not Found`");
    {
        // The inner scope releases the status lock before cancel_download() needs the same slot.
        auto s = m.slots().status->lock();
        s->downloaded_bytes = 10;
        s->total_bytes = 20;
    }
    *m.slots().package->lock() = std::make_shared<const std::string>("bytes");
    EXPECT_TRUE(m.cancel_download().ok());
    const auto s = m.status();
    // After a failed download of a known version, cancelling goes back to Available, the phase
    // start_download() requires, so the user can try again. The error text stays for display while
    // the counters and the package are cleared.
    EXPECT_EQ(s.phase, UpdatePhase::Available);
    EXPECT_EQ(s.downloaded_bytes, 0u);
    EXPECT_EQ(s.total_bytes, std::nullopt);
    EXPECT_EQ(s.error, "`Download request failed with status: 404 Not Found`");
    EXPECT_EQ(*m.slots().package->lock(), nullptr);

    // The first poisoned lock stops it; what came before stays done.
    *m.slots().package->lock() = std::make_shared<const std::string>("bytes");
    auto task = std::make_shared<DownloadTask>();
    *m.slots().download_task->lock() = task;
    m.slots().package->poison();
    EXPECT_EQ(m.cancel_download().error(), kPoisonedLockText);
    // The task is aborted before the package lock is tried, so the download stops even though the
    // call reports failure. Swapping those steps would leave it running.
    EXPECT_TRUE(task->aborted());
}

TEST(UpdateManagerGuards, InstallStepsNeedAReadyPackage) {
    bool ready = false;
    UpdateHooks hooks;
    // The flag is captured by reference, so changing it later alters the hook's answer without
    // rebuilding the manager. It is declared before the manager and therefore outlives it.
    hooks.shutdown_ready_for_install = [&]() -> Result<bool> { return ready; };
    UpdateSettings s;
    s.current_version = "1.1.3";
    UpdateManager m(s, hooks, InstallEnvironment{});
    for (auto phase : {UpdatePhase::Idle, UpdatePhase::Downloading, UpdatePhase::Available, UpdatePhase::Error}) {
        set_status(m, phase, "1.2.0");
        EXPECT_EQ(m.prepare_install().error(), "A verified update is not ready to install.");
    }
    set_status(m, UpdatePhase::Ready, "1.2.0");
    // Phase Ready passes the first guard, and the empty package slot is then caught by a separate
    // one.
    EXPECT_EQ(m.prepare_install().error(), "The verified update package is unavailable.");

    // The package is missing here as well, yet the shutdown message wins: install() asks the
    // shutdown hook before it looks at the slots.
    EXPECT_EQ(m.install().error(), "Application shutdown has not completed for update installation.");
    ready = true;
    EXPECT_EQ(m.install().error(), "The verified update package is unavailable.");
    *m.slots().package->lock() = std::make_shared<const std::string>("bytes");
    // The package is looked for before the descriptor, but it must not be taken out of its slot
    // until both are found, or a failed attempt would lose the download.
    EXPECT_EQ(m.install().error(), "The verified update descriptor is unavailable.");
    EXPECT_NE(*m.slots().package->lock(), nullptr);  // nothing consumed before both are there
}

TEST(UpdateManagerGuards, AnUnwiredManagerRefusesInsteadOfCrashing) {
    auto m = make_manager();  // no hooks, the real system
    // Phase Ready and a stored package satisfy the earlier guards of prepare_install(), so the
    // check of the installation itself gives the answer.
    set_status(m, UpdatePhase::Ready, "1.2.0");
    *m.slots().package->lock() = std::make_shared<const std::string>("bytes");
    // This test program is no release installation.
    EXPECT_EQ(m.prepare_install().error(),
              "This installation cannot update itself: it was not installed from a release archive. Update it the way "
              "it was installed.");
    // A missing shutdown hook counts as shutdown not completed, the same answer as a hook
    // returning false.
    EXPECT_EQ(m.install().error(), "Application shutdown has not completed for update installation.");
}

TEST(UpdateSettingsReader, ReadsOverridesAndTestSeams) {
    std::map<std::string, std::string> env;
    // The map is captured by reference, so each later assignment to env changes what the next read
    // sees. An unset name gives nullopt, which differs from a name set to an empty value.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    auto plain = read_update_settings(lookup, false, "1.1.3");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->download_host, kDefaultDownloadHost);
    EXPECT_EQ(plain->pubkey, kDefaultUpdatePubkey);
    EXPECT_EQ(plain->check_timeout, std::chrono::milliseconds(15000));

    env = {{"ORMELA_UPDATE_HOST", "mirror.example.org"}, {"ORMELA_UPDATE_PUBKEY", "a2V5"},
           {"ORMELA_UPDATE_PORT", "8443"}, {"ORMELA_UPDATE_CA_FILE", "/tmp/ca.pem"}, {"ORMELA_UPDATE_TIMEOUT_SCALE", "100"}};
    auto outside = read_update_settings(lookup, false, "1.1.3");
    ASSERT_TRUE(outside.ok());
    EXPECT_EQ(outside->download_host, "mirror.example.org");
    EXPECT_EQ(outside->pubkey, "a2V5");
    EXPECT_FALSE(outside->loopback_port.has_value());  // test seams only in test mode
    EXPECT_TRUE(outside->ca_file.empty());
    auto test = read_update_settings(lookup, true, "1.1.3");
    ASSERT_TRUE(test.ok());
    EXPECT_EQ(test->loopback_port, 8443);
    EXPECT_EQ(test->ca_file, "/tmp/ca.pem");
    // The scale divides the timeouts: 15000 ms with a scale of 100 becomes 150 ms. The read
    // outside test mode ignores the other test settings in the same environment.
    EXPECT_EQ(test->check_timeout, std::chrono::milliseconds(150));
    EXPECT_EQ(test->download_timeout, std::chrono::milliseconds(6000));

    // An override must be a bare lowercase host name. Capitals, a port, a path, a space and an
    // IPv4 address each make the whole read fail instead of falling back to the default host.
    for (const char* host : {"Mirror.example.org", "mirror.example.org:443", "mirror.example.org/x", "a b", "", "1.2.3.4"}) {
        env = {{"ORMELA_UPDATE_HOST", host}};
        EXPECT_FALSE(read_update_settings(lookup, false, "1.1.3").ok()) << host;
    }
    env = {{"ORMELA_UPDATE_PORT", "0"}};
    // Test mode is on here because the port is ignored without it, and a bad value would then go
    // unnoticed.
    EXPECT_FALSE(read_update_settings(lookup, true, "1.1.3").ok());
    // The phrase uses the largest unit that fits a whole number of times: 600000 ms is 10 minutes,
    // while 15000 ms is no whole minute and stays in seconds. A count of one takes the singular.
    EXPECT_EQ(duration_phrase(std::chrono::milliseconds(15000)), "15 seconds");
    EXPECT_EQ(duration_phrase(std::chrono::milliseconds(600000)), "10 minutes");
    EXPECT_EQ(duration_phrase(std::chrono::milliseconds(1000)), "1 second");
    EXPECT_EQ(duration_phrase(std::chrono::milliseconds(250)), "250 milliseconds");
}

}  // namespace
}  // namespace kestil::app::update
