// ISO 6709 position texts as video containers store them ("+35.6586+139.7454+040.000/").
#pragma once

#include <optional>
#include <string_view>

#include "media/metadata/media_facts.h"

namespace kestil::media {

// Latitude and longitude in signed decimal degrees from the degree (±DD.D, ±DDD.D),
// degree-minute (±DDMM.M, ±DDDMM.M) and degree-minute-second (±DDMMSS.S, ±DDDMMSS.S) forms;
// an altitude, a CRS suffix and the closing '/' may follow. Empty for anything malformed or
// out of range.
std::optional<GpsPosition> parse_iso6709(std::string_view text);

}  // namespace kestil::media
