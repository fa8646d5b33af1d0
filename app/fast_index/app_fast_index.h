// The fast index as the scanner sees it, over the application's FastIndexState: whether it is
// on, the keys of roots and volumes, the warm-up of a volume on its own thread, and the fast path
// that enumerates a root through the helper when the session is free.
//
// Warm-up (one thread per volume and session period): it enumerates one root of the volume
// through the helper, which keeps the volume's catalogue for the later requests; it records the
// volume as ready or failed only while the period it was started in is still current, and writes
// "[fast-index] warmup <root>: <error>" when the helper refused.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/core/fast_index_state.h"
#include "indexer/scan/scan_entry.h"

namespace kestil::app {

class AppFastIndex final : public scan::FastIndexAccess {
public:
    // `line`: one standard-error line (without its newline); empty: the standard error stream.
    explicit AppFastIndex(std::shared_ptr<FastIndexState> state, std::function<void(const std::string&)> line = {});

    scan::EnumerationMemory& memory() override { return state_->memory; }
    bool enabled() override { return state_->enabled.load(); }
    std::uint64_t generation() override { return state_->generation.load(); }
    std::optional<std::string> root_key(const std::string& root) override;
    bool is_indexable_volume(const std::string& root) override;
    std::optional<std::string> volume_key(const std::string& root) override;
    FastPathResult enumerate_if_free(const std::string& root, const std::string& volume,
                                     std::uint64_t generation) override;
    void start_warmup(const std::string& root, const std::string& volume, std::uint64_t generation,
                      const std::function<bool()>& claim) override;
    void set_status_message(std::optional<std::string> message) override;
    scan::FastIndexSnapshot snapshot() override;

private:
    std::shared_ptr<FastIndexState> state_;
    std::function<void(const std::string&)> line_;
};

// The body of one warm-up thread.
void fast_index_warmup(const std::string& root, const std::string& volume, const std::shared_ptr<FastIndexState>& state,
                       const SharedFastIndexSession& session, std::uint64_t generation,
                       const std::function<void(const std::string&)>& line);

}  // namespace kestil::app
