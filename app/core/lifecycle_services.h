// The background services the set-up starts, as factories. Each subsystem that lands
// replaces its stand-in by changing one line of default_lifecycle_services(); tests
// pass fakes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/core/app_handle.h"
#include "app/core/auto_tag_lifecycle.h"
#include "app/core/face_lifecycle.h"
#include "app/core/governor.h"
#include "app/core/scan_lifecycle.h"
#include "app/core/startup_reveal.h"
#include "app/core/thumbnail_lifecycle.h"

namespace kestil::app {

struct LifecycleServices {
    std::function<std::unique_ptr<ThumbnailStarter>()> thumbnails;
    GovernorStarter start_governor;
    // The process-wide ffmpeg lookup (computed once, cached).
    std::function<std::optional<std::string>()> locate_ffmpeg;
    std::function<std::shared_ptr<FaceRuntime>(FaceRuntimeInputs)> make_faces;
    std::function<std::shared_ptr<AutoTagRuntime>(AutoTagRuntimeInputs)> make_auto_tags;
    ScanningStarter start_scanning;
    std::function<void(AppHandle, std::shared_ptr<StartupState>)> spawn_watchdog;
};

LifecycleServices default_lifecycle_services();

}  // namespace kestil::app
