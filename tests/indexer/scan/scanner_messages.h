// Test helper: everything queued on a scanner channel, as short texts.
#pragma once

#include <string>
#include <vector>

#include "indexer/scan/scanner_message.h"

namespace kestil::testing {

// Turns the messages waiting in a scanner channel into short texts that tests compare as a list.
// drain takes them off in order without blocking, and describe words each one; a scan also shows
// its path and policy, the others only their kind.
inline std::string describe(const scan::ScannerMessage& m) {
    // std::visit needs an overload for every alternative, so a new message type does not compile
    // until it gets a text here.
    struct V {
        std::string operator()(const scan::ScanRoot& s) const {
            return "scan " + s.path + " " + std::string(roots::root_policy_name(s.policy));
        }
        std::string operator()(const scan::ChangedPaths&) const { return "changed"; }
        std::string operator()(const scan::ReloadRoots&) const { return "reload"; }
        std::string operator()(const scan::LibraryChanged&) const { return "library-changed"; }
        std::string operator()(const scan::ClearThumbnailCache&) const { return "clear-cache"; }
        std::string operator()(const scan::ClearFolderThumbnails&) const { return "clear-folder"; }
        std::string operator()(const scan::Stop&) const { return "stop"; }
    };
    return std::visit(V{}, m);
}

// Ends at the first status other than Ok, without telling the caller which one it was.
inline std::vector<std::string> drain(scan::ScannerReceiver& rx) {
    std::vector<std::string> out;
    scan::ScannerMessage m;
    while (rx.try_recv(m) == RecvStatus::Ok) out.push_back(describe(m));
    return out;
}

}  // namespace kestil::testing
