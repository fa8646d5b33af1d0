// The store half of the semantic search.
#include "analysis/tags/semantic_search.h"

#include "common/i18n.h"
#include "common/json_writer.h"
#include "common/utf8.h"
#include "common/white_space.h"

namespace kestil::tags {

Result<std::string> search_query_text(std::string_view query) {
    const std::string_view trimmed = trim_white_space(query);
    // Counted in characters, not bytes: 300 two-byte letters take 600 bytes and still pass. A
    // query of white space alone trims to a count of 0 and is refused.
    const std::size_t chars = utf8_char_count(trimmed);
    if (chars < 1 || chars > kMaxQueryCharacters) return err(i18n::tr("autoTags.queryLength"));
    return std::string(trimmed);
}

Result<std::vector<SemanticSearchHit>> UnpreparedQueryEmbeddings::with_query_embedding(std::string_view,
                                                                                      const QueryScorer&) {
    // The scorer is never called, so a search without a runtime does not open the library.
    return err(i18n::tr("autoTags.searchModelRequired"));
}

std::vector<SemanticSearchHit> retain_unchanged_photos(std::vector<SemanticSearchHit> hits,
                                                       const std::function<bool(const SemanticSearchHit&)>& unchanged) {
    std::erase_if(hits, [&](const SemanticSearchHit& hit) { return !unchanged(hit); });
    return hits;
}

Result<std::vector<SemanticSearchHit>> run_semantic_search(QueryEmbeddingProvider& provider,
                                                          const std::string& library_db, std::string_view query,
                                                          const SearchPlan& plan) {
    auto text = search_query_text(query);
    // A bad query returns before the provider is asked for anything, so no worker is involved.
    if (!text) return err(std::move(text).error());
    const std::string model_key = provider.model_key();
    // The scorer captures this function's locals and parameters by reference, so a provider must
    // call it before with_query_embedding returns and must not keep it.
    const QueryScorer score = [&](std::span<const float> embedding) -> Result<std::vector<SemanticSearchHit>> {
        // Opened inside the scorer, so the library is touched only once an embedding exists, and
        // the connection lasts for this one call.
        auto conn = db::open_read_only(library_db);
        if (!conn) return err("library_open_failed: " + conn.error().display());
        // The limit applies before the file check, and dropped hits are not replaced: 40 hits with
        // 3 changed files give 37 results.
        auto hits = search_image_embeddings(*conn, model_key, embedding, kSearchResultLimit, plan);
        if (!hits) return err("indexed_photos_query_failed: " + hits.error().display());
        return retain_unchanged_photos(std::move(hits).value(),
                                       [&](const SemanticSearchHit& hit) { return provider.file_unchanged(hit); });
    };
    return provider.with_query_embedding(*text, score);
}

std::string write_semantic_search_reply(const std::vector<SemanticSearchHit>& hits) {
    // The array is opened and closed outside the loop, so a search without hits still replies with
    // a valid empty array.
    JsonWriter w;
    w.begin_array();
    for (const auto& hit : hits)
        w.begin_object().field("media_id", hit.media_id).field("filename", hit.filename).field("score", hit.score).end_object();
    w.end_array();
    return w.take();
}

}  // namespace kestil::tags
