// Whether the machine has a GPU the webviews could draw with. Without a DRM render node
// WebKit's accelerated mode runs its GL on a software rasteriser (llvmpipe), which is several
// times slower than its own software drawing: scrolling the library grid under Xvfb took
// 30 to 70 ms a frame that way against 13 to 16 ms without compositing.
#pragma once

#include <string>

namespace kestil::shell {

// True when `dri_dir` (normally /dev/dri) holds a render node ("renderD" and a number).
// A display-only device ("card0" alone) or a missing folder is no GPU to render with.
bool gpu_render_node_present(const std::string& dri_dir = "/dev/dri");

}  // namespace kestil::shell
