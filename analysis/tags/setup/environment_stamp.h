// The environment marker: what a preparation installed, in four lines (the pinned model
// revision, the FNV-1a 64 of the exact bytes of the flavour's requirement list, the
// flavour, the image batch protocol). The preparation writes it only after a successful
// installation; the set-up's readiness check and the next preparation compare it with a
// stamp built here, so writer and readers cannot disagree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestil::tags {

inline constexpr std::string_view kFlavourCpu = "cpu";
inline constexpr std::string_view kFlavourCuda = "cuda";

// "revision=…\nrequirements=…\nflavor=…\nprotocol=…\n" for any revision (the readiness
// check's tests vary it); the two below use the pinned one.
std::string environment_stamp_for(std::string_view revision, std::string_view requirements,
                                  std::string_view flavour);

// The stamp of a flavour ("cpu" by default) for the bytes of its requirement list.
std::string environment_stamp(std::string_view requirements, std::string_view flavour = kFlavourCpu);

// The older two-line form (revision and requirements only), accepted for "cpu" alone and
// rewritten in the full form when a preparation meets it.
std::string legacy_environment_stamp(std::string_view requirements);

// True when the marker could be read and is exactly the legacy stamp of `requirements`.
bool environment_stamp_matches(const std::optional<std::string>& marker, std::string_view requirements);

// The flavour a stamp was made for: "cuda" only when it holds the line "flavor=cuda".
std::string_view stamp_flavour(std::string_view stamp);

}  // namespace kestil::tags
