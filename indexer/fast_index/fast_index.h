// The fast index's entry points for its users (the helper session and the scanner):
//
//   is_ntfs_volume(path)                     whether a root can use the fast index at all
//   validate_fast_index_root(path)           the root's device and its path inside the volume
//   enumerate_mft(path, cache, options,      the files under the root, as the scanner's candidates
//                 folders)                   (options.keep_file_name: the media-kind test), and
//                                            the folders below it
//   candidate_paths(records)                 just their paths, in order
//   helper session and helper side           the privileged helper's protocol, both ends
//
// One CatalogCache lives as long as one helper session. Failures are FastIndexError values: a
// "fastIndex." message key with its {error} text, which the caller translates in the locale of
// the request. The reader underneath needs no privilege of its own: whoever calls it must be
// able to read the volume's device (the privileged helper), or be given an image.
#pragma once

#include "indexer/fast_index/enumerate_mft.h"
#include "indexer/fast_index/fast_index_error.h"
#include "indexer/fast_index/helper_session.h"
#include "indexer/fast_index/helper_side.h"
#include "indexer/fast_index/volume_checks.h"
