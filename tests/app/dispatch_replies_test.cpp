// Every reply the dispatcher hands back as JSON is JSON: each page command runs once,
// with arguments of the right types, against a small real library. The page's client
// refuses any other reply and takes the command for failed.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/core/app_services.h"
#include "app/commands/register.h"
#include "app/dispatch/dispatcher.h"
#include "tests/app/command_args.h"
#include "tests/support/media_library.h"

namespace kestil::app {
namespace {

using nlohmann::json;
using shell::CommandReply;

// The documented exception: these commands reply bytes, not JSON.
const std::set<std::string_view> kByteReplies = {"grid"};

class NoDesktop final : public platform::DesktopOpener {
public:
    Status open_file(const std::string&) override { return {}; }
    Status show_folder(const std::string&) override { return {}; }
    Status show_item_properties(const std::string&) override { return {}; }
};

TEST(DispatcherReplies, EveryJsonReplyOfEveryCommandIsJson) {
    testing::MediaLibrary lib;
    // Media id 1 (what the arguments name) is a JPEG photo: prepare_video answers "native".
    const std::string folder = lib.dir().file("photos");
    const std::string photo = folder + "/a.jpg";
    std::filesystem::create_directories(folder);
    std::ofstream(photo, std::ios::binary) << "\xFF\xD8\xFF\xE0 the rest of a photo";
    ASSERT_EQ(lib.add_media(photo, 0), 1);

    AppServices services;
    BlockingPool pool{4};
    Dispatcher dispatcher{build_command_registry().value(), services, pool};
    AppStateInit init;
    init.data_dir = lib.dir().path();
    init.desktop_opener = std::make_shared<NoDesktop>();
    init.report_file = lib.dir().file("report.txt");
    init.request_scans = [](const std::vector<RescanRoot>&) {};
    ASSERT_TRUE(services.register_state(std::make_unique<AppState>(std::move(init))));

    std::set<std::string> answered;
    for (const auto& spec : page_commands()) {
        json args = testing::valid_args(spec);
        // A locale must be one the program speaks, and folders must exist.
        if (args.contains("locale")) args["locale"] = "en";
        if (args.contains("path")) args["path"] = folder;
        if (args.contains("paths")) args["paths"] = json::array({folder});
        if (spec.name == "apply_folder_manager") args["settings"] = json::array({{{"path", folder}, {"policy", "once"}}});
        const CommandReply reply = dispatcher.invoke("main", spec.name, args.dump());
        switch (reply.kind) {
            case CommandReply::Kind::Json:
                EXPECT_TRUE(json::accept(reply.body)) << spec.name << " replied " << reply.body;
                answered.insert(std::string(spec.name));
                break;
            case CommandReply::Kind::Bytes:
                EXPECT_TRUE(kByteReplies.count(spec.name)) << spec.name << " replied bytes";
                answered.insert(std::string(spec.name));
                break;
            case CommandReply::Kind::Error: break;  // a text, shown as it is
        }
    }
    // The commands that succeed on this library did reach their reply, so the check saw them.
    for (const char* name : {"prepare_video", "media_info", "camera_info", "thumbnail_labels", "managed_media_path",
                             "grid", "folders", "timeline", "config", "get_app_options", "worker_pause_status",
                             "shutdown_status", "open_media", "set_rating", "folder_children",
                             "photo_ids_under_roots"}) {
        EXPECT_TRUE(answered.count(name)) << name << " did not reply";
    }
}

}  // namespace
}  // namespace kestil::app
