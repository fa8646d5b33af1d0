// The launch choice and the session record the fast-index state keeps.
#include "app/fast_index/helper_starter.h"

#include <unistd.h>

#include "common/i18n.h"
#include "common/path_key.h"
#include "indexer/fast_index/fast_index.h"
#include "platform/os_error.h"
#include "platform/privileged/helper_identity.h"
#include "platform/process/child_process.h"

namespace kestil::app {

namespace {

// Supplies the function that starts a fast-index session: it picks the program, chooses between a
// direct and an elevated launch from the stored roots, starts the helper and wraps its session in
// the interface the state keeps. The wrapper owns the helper session and forwards each call to it.
class HelperBackedSession final : public FastIndexSession {
public:
    explicit HelperBackedSession(std::unique_ptr<fast_index::HelperSession> session) : session_(std::move(session)) {}
    bool helper_live() const override { return session_->connected(); }
    void kill_helper() override { session_->kill_helper(); }
    Result<scan::CandidateList> enumerate(const std::string& root) override { return session_->enumerate(root); }

private:
    std::unique_ptr<fast_index::HelperSession> session_;
};

}  // namespace

platform::LaunchMode helper_launch_mode(const std::vector<roots::RootSetting>& roots) {
    if (::geteuid() == 0) return platform::LaunchMode::direct;
    bool any = false;
    for (const auto& r : roots) {
        if (r.policy == roots::RootPolicy::Excluded) continue;
        auto checked = fast_index::validate_fast_index_root(r.path);
        // Excluded roots, roots that fail validation and roots on other file systems have no say
        // in the choice.
        if (!checked || !fast_index::is_ntfs_mount_type(checked->fs_type)) continue;
        // One unreadable device settles it, since the same helper serves all the roots.
        if (!platform::can_read_device(checked->device)) return platform::LaunchMode::elevated;
        any = true;
    }
    // Two readable NTFS roots beside one of another type give direct; with no NTFS root at all,
    // any stays false and the launch is elevated.
    return any ? platform::LaunchMode::direct : platform::LaunchMode::elevated;
}

FastIndexSessionStarter helper_session_starter(HelperStarterConfig config) {
    // The roots are loaded on each start, not when the starter is made, so the launch choice
    // follows roots added or excluded in between.
    return [config = std::move(config)]() -> Result<std::unique_ptr<FastIndexSession>> {
        fast_index::HelperLaunchPlan plan;
        if (!config.program.empty()) {
            plan.program = config.program;
        } else {
            auto self = platform::current_executable_path();
            if (!self)
                return err(i18n::tr("fastIndex.helperStartFailed", {{"message", platform::local_os_error_text(ENOENT)}}));
            plan.program = *self;
        }
        std::vector<roots::RootSetting> roots;
        if (config.load_roots) {
            // A failed load leaves the list empty, which means an elevated launch unless the
            // process is root.
            if (auto loaded = config.load_roots()) roots = std::move(loaded).value();
        }
        plan.mode = helper_launch_mode(roots);
        plan.socket_folder = join_path(config.data_dir, kFastIndexSocketFolder);
        auto session = fast_index::HelperSession::start(plan, config.timings);
        if (!session) return err(session.error());
        return std::unique_ptr<FastIndexSession>(std::make_unique<HelperBackedSession>(std::move(session).value()));
    };
}

}  // namespace kestil::app
