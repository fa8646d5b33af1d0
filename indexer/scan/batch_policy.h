// How a scan cuts its files into batches, in one place: the enumeration's messages, the body's
// read chunks, the stored batches after the change test and the rows of one upsert statement.
// The first batch is small so the page sees the first items soon; photos then go by 128; videos
// always by 16, since each one reads a container and may run ffmpeg.
#pragma once

#include <cstddef>

namespace kestil::indexer {

inline constexpr std::size_t kFirstBatch = 16;
inline constexpr std::size_t kPhotoBatch = 128;
inline constexpr std::size_t kVideoBatch = 16;
// The most rows one upsert statement stores.
inline constexpr std::size_t kMaxRowsPerUpsert = kPhotoBatch;

// The size of the next batch: of videos, or of photos (or of files not yet told apart) after
// `first` batches have gone or not.
constexpr std::size_t batch_size(bool video, bool first) {
    return video ? kVideoBatch : first ? kFirstBatch : kPhotoBatch;
}

}  // namespace kestil::indexer
