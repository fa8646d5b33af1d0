// The services of this build: the real ones where their subsystem has landed, the
// stand-ins (files named *_standin) elsewhere.
#include "app/lifecycle/startup_watchdog.h"
#include "app/services/auto_tag_runtime_live.h"
#include "app/core/lifecycle_services.h"
#include "app/services/face_runtime_live.h"
#include "app/scanning/scanning_starter.h"
#include "app/thumbs/builder_service.h"
#include "media/video/ffmpeg_locate.h"

namespace kestil::app {

// Fills the table of factories through which the lifecycle creates its services. Filling it starts
// nothing: an entry does its work when it is called, and those for thumbnails, faces and auto-tags
// make a new object per call.
LifecycleServices default_lifecycle_services() {
    LifecycleServices s;
    s.thumbnails = [] { return std::make_unique<BuilderThumbnailStarter>(); };
    s.start_governor = [](GovernorInputs in) { return start_thumbnail_governor(std::move(in)); };
    s.locate_ffmpeg = [] { return video::locate_ffmpeg(); };
    // The tools argument is left out, so the runtime gets the default faces::face_run_tools().
    s.make_faces = [](FaceRuntimeInputs in) { return std::make_shared<LiveFaceRuntime>(in); };
    s.make_auto_tags = [](AutoTagRuntimeInputs in) { return std::make_shared<LiveAutoTagRuntime>(in); };
    s.start_scanning = start_scan_services;
    s.spawn_watchdog = [](AppHandle app, std::shared_ptr<StartupState> state) {
        spawn_startup_watchdog(std::move(app), std::move(state));
    };
    return s;
}

}  // namespace kestil::app
