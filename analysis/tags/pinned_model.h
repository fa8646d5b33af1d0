// The one model automatic tagging runs: its repository identifier and pinned revision
// (together the model key stored with every result), and the name of the image batch
// protocol our worker speaks (its embeddings' width is the store's kEmbeddingValues). The
// environment marker and the model-ready marker carry the revision and the protocol, so a new pin or protocol makes
// the next preparation install again.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestil::tags {

inline constexpr std::string_view kModelId = "kestil/ja-joint-embed-1";
inline constexpr std::string_view kModelRevision = "914f7f89142e33e77833254d9c9b90c3cef7303b";
inline constexpr std::string_view kModelKey = "kestil/ja-joint-embed-1@914f7f89142e33e77833254d9c9b90c3cef7303b";
inline constexpr std::string_view kImageBatchProtocol = "images-bytes-v1";

}  // namespace kestil::tags
