// Environment stamps.
#include "analysis/tags/setup/environment_stamp.h"

#include "analysis/tags/pinned_model.h"
#include "common/fnv1a.h"

namespace kestil::tags {

// Builds stamps as newline-ended key=value lines that are compared as whole strings, so a changed
// byte in the list changes the hash line and makes an old marker stale. The order and spelling of
// the lines are therefore part of the format.
std::string environment_stamp_for(std::string_view revision, std::string_view requirements,
                                  std::string_view flavour) {
    std::string text;
    text.append("revision=").append(revision).append("\n");
    text.append("requirements=").append(fnv1a64_hex(requirements)).append("\n");
    text.append("flavor=").append(flavour).append("\n");
    text.append("protocol=").append(kImageBatchProtocol).append("\n");
    return text;
}

std::string environment_stamp(std::string_view requirements, std::string_view flavour) {
    return environment_stamp_for(kModelRevision, requirements, flavour);
}

std::string legacy_environment_stamp(std::string_view requirements) {
    std::string text;
    text.append("revision=").append(kModelRevision).append("\n");
    text.append("requirements=").append(fnv1a64_hex(requirements)).append("\n");
    return text;
}

bool environment_stamp_matches(const std::optional<std::string>& marker, std::string_view requirements) {
    return marker && *marker == legacy_environment_stamp(requirements);
}

std::string_view stamp_flavour(std::string_view stamp) {
    // The newlines on both sides demand the whole line: "flavor=cuda2" would not match. A legacy
    // stamp has no such line and counts as CPU.
    return stamp.find("\nflavor=cuda\n") != std::string_view::npos ? kFlavourCuda : kFlavourCpu;
}

}  // namespace kestil::tags
