// The runtime's half of the semantic search: the search is admitted like other auto-tag work
// (refused while a preparation, a scan or another search runs, or without a prepared model),
// the query is embedded by a worker started for it alone and ended before the scoring. While it
// runs the status says `running`, and the stop command or the shutdown end its worker; when it
// ends the status tells of the latest scan again (the search's outcome is its reply).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "analysis/tags/runtime/scan_session.h"
#include "analysis/tags/semantic_search.h"

namespace kestil::tags {

// The embedding of `query` (already trimmed) from a scan-mode worker that is shut down
// afterwards; or the session's failure text.
Result<std::vector<float>> semantic_search_query_worker(AutoTagRuntimeState& state, std::string_view query,
                                                        const ScanSettings& settings);

class RuntimeQueryEmbeddings final : public QueryEmbeddingProvider {
public:
    // `settings` is asked at each search (the environment is read then).
    RuntimeQueryEmbeddings(std::shared_ptr<AutoTagRuntimeState> state, std::function<ScanSettings()> settings);

    std::string model_key() const override;
    Result<std::vector<SemanticSearchHit>> with_query_embedding(std::string_view query,
                                                                const QueryScorer& score) override;
    bool file_unchanged(const SemanticSearchHit& hit) override;

private:
    std::shared_ptr<AutoTagRuntimeState> state_;
    std::function<ScanSettings()> settings_;
};

}  // namespace kestil::tags
