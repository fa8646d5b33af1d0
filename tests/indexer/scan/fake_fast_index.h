// Test helper: a fast index whose answers the test sets, counting warm-ups and helper calls.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "indexer/scan/enumeration_choice.h"

namespace kestil::testing {

// Answers the fast-index interface straight from public fields, apart from root_key, which puts
// "key:" before the path. Warm-ups are the one part with state: start_warmup and set_volume_state
// write into the same EnumerationMemory that memory() hands out by reference, so a test and the
// code under test see one warm-up map. No thread is started, so a warm-up start has had its whole
// effect when the call returns.
class FakeFastIndex : public scan::FastIndexAccess {
public:
    bool on = true;
    std::uint64_t gen = 1;
    bool indexable = true;
    std::optional<std::string> volume = "vol1";
    FastPathResult fast_path{FastPathResult::Kind::Enumerated, scan::CandidateList{"/v/a.jpg"}};
    bool session_available = true;  // false: a warm-up start records the volume as failed
    int warmups_started = 0;
    int fast_path_calls = 0;
    std::optional<std::string> status;

    scan::EnumerationMemory& memory() override { return memory_; }
    bool enabled() override { return on; }
    std::uint64_t generation() override { return gen; }
    std::optional<std::string> root_key(const std::string& root) override { return "key:" + root; }
    bool is_indexable_volume(const std::string&) override { return indexable; }
    std::optional<std::string> volume_key(const std::string&) override { return volume; }
    FastPathResult enumerate_if_free(const std::string&, const std::string&, std::uint64_t) override {
        ++fast_path_calls;
        return fast_path;
    }
    void start_warmup(const std::string&, const std::string& vol, std::uint64_t g,
                      const std::function<bool()>& claim) override {
        // A refused claim changes neither the counter nor the map, so warmups_started counts only
        // starts that won their claim and had a session.
        if (!claim()) return;
        if (!session_available) {
            auto w = memory_.volume_warmup.lock();
            (*w)[vol] = scan::VolumeWarmup{scan::WarmupState::Failed, g};
            return;
        }
        ++warmups_started;
    }
    void set_status_message(std::optional<std::string> message) override { status = std::move(message); }
    scan::FastIndexSnapshot snapshot() override { return scan::FastIndexSnapshot{true, on, false, status}; }

    void set_volume_state(scan::WarmupState s, std::uint64_t g) {
        // The entry goes under the current volume key, so volume must hold a value: dereferencing
        // an empty optional is undefined.
        auto w = memory_.volume_warmup.lock();
        (*w)[*volume] = scan::VolumeWarmup{s, g};
    }

private:
    scan::EnumerationMemory memory_;
};

}  // namespace kestil::testing
