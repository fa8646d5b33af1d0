// The helper's side of the channel: the whole life of the helper process. It reads its nonce
// from standard input, ties its life to its parent (the application), connects to the
// application's socket, makes sure the listener is that parent running as the user the helper
// works for, checks the nonce of the application's hello, and then answers enumerations one
// after another until the application says stop or the channel breaks.
//
// The helper writes nothing to any output and keeps no log: its answers and its exit code are
// all the application sees. Exit code 0 after stop, 2 for every other end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "indexer/fast_index/enumerate_mft.h"
#include "indexer/fast_index/helper_args.h"
#include "indexer/fast_index/helper_messages.h"

namespace kestil::fast_index {

inline constexpr int kHelperExitStopped = 0;
inline constexpr int kHelperExitFailed = 2;

struct HelperSideSeams {
    std::chrono::milliseconds connect_limit{60'000};
    std::chrono::milliseconds connect_retry{25};
    std::chrono::milliseconds nonce_limit{60'000};
    int nonce_input = 0;  // the descriptor the nonce line is read from
    VolumeCheckConfig volume;
};

// `args`: the process arguments after the program name. None when they do not select the
// helper mode ("--ntfs-index-helper" exactly, first); otherwise the exit code. Switch present but
// SOCKET, SESSION or PARENT missing: 2 at once.
std::optional<int> run_helper_mode(const std::vector<std::string>& args, const HelperSideSeams& seams = {});

// One session with validated arguments. Success means the application ended it with stop.
// `user` is the user the listening application must run as.
Status run_helper_session(const HelperArgs& args, std::string_view nonce, uid_t user,
                          const HelperSideSeams& seams = {});

// The answer to one enumeration: the media files under `root` with their facts (none for a
// file the table cannot vouch for as plain) and the folders below it, or the error's text in the
// process locale.
Response answer_enumeration(const std::string& root, CatalogCache& cache, const EnumerateOptions& options);

// A fast-index error as text in the process locale: the key's text with {error}, or the bare
// system text when there is no key.
std::string fast_index_error_text(const FastIndexError& error);

}  // namespace kestil::fast_index
