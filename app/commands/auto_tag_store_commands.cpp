// The auto-tag commands over stored results: the review dialog's lists, counts and review writes,
// and the semantic search. They take no lock of the auto-tag runtime: they answer while a scan runs.
#include "analysis/tags/auto_tag_lists.h"
#include "analysis/tags/auto_tag_review.h"
#include "analysis/tags/semantic_search.h"
#include "app/args/enum_words.h"
#include "app/commands/register.h"
#include "app/core/app_state.h"

namespace kestil::app {

namespace {


// Derived from the data directory at each call, so no command here keeps a path of its own.
std::string library_db(const CommandCall& c) { return data_paths(c.state->data_dir).library_db; }

shell::CommandReply list_auto_tags(CommandCall& c) {
    auto rows = tags::query_auto_tag_list(library_db(c), c.args.integers("ids"), c.args.opt_text("locale"));
    if (!rows) return error_reply(std::move(rows).error());
    return json_reply(tags::write_auto_tag_list(*rows));
}

shell::CommandReply auto_tag_counts(CommandCall& c) {
    auto counts = tags::count_auto_tag_states(library_db(c), c.args.integers("ids"));
    if (!counts) return error_reply(std::move(counts).error());
    return json_reply(tags::write_auto_tag_counts(*counts));
}

// Shared end of the two review commands. Without a single review, accept carries the decision for
// the given ids; with one, the concept and its status travel in that record. It passes the full
// DataPaths on, where the reading commands need only the library database.
shell::CommandReply write_statuses(CommandCall& c, const std::vector<std::int64_t>& ids,
                                   const std::optional<tags::SingleTagReview>& single, bool accept) {
    auto outcome = tags::write_auto_tag_statuses(data_paths(c.state->data_dir), ids, single, accept);
    if (!outcome) return error_reply(std::move(outcome).error());
    return json_reply(tags::write_auto_tag_review_outcome(*outcome));
}

shell::CommandReply review_auto_tags(CommandCall& c) {
    return write_statuses(c, c.args.integers("ids"), std::nullopt, c.args.boolean("accept"));
}

shell::CommandReply set_auto_tag_status(CommandCall& c) {
    // The dispatcher has checked the word against the same set, so the index is one of the three.
    const auto status = static_cast<tags::ReviewStatus>(c.args.word("status", kReviewStatus).value_or(0));
    // One media id and one concept: the chosen status sits in the SingleTagReview, and the final
    // false merely fills the accept parameter that the bulk command uses.
    return write_statuses(c, {c.args.integer("mediaId")}, tags::SingleTagReview{c.args.text("conceptId"), status},
                          false);
}

shell::CommandReply semantic_search(CommandCall& c) {
    // Stand-by provider for when there is no auto-tag state or it offers no embeddings. The search
    // then still runs and its result or error is reported in the usual way. It is declared at
    // function level because the search receives a reference to it.
    tags::UnpreparedQueryEmbeddings unprepared;
    tags::QueryEmbeddingProvider* provider = c.state->auto_tags ? c.state->auto_tags->query_embeddings() : nullptr;
    auto hits = tags::run_semantic_search(provider ? *provider : unprepared, library_db(c), c.args.text("query"));
    if (!hits) return error_reply(std::move(hits).error());
    return json_reply(tags::write_semantic_search_reply(*hits));
}

}  // namespace

Status register_auto_tag_store_commands(CommandRegistry& registry) {
    const std::pair<const char*, CommandFn> commands[] = {
        {"list_auto_tags", list_auto_tags},
        {"auto_tag_counts", auto_tag_counts},
        {"review_auto_tags", review_auto_tags},
        {"set_auto_tag_status", set_auto_tag_status},
        {"semantic_search", semantic_search},
    };
    for (auto& [name, fn] : commands) {
        // Stops at the first name the registry refuses. If "review_auto_tags" failed, the two
        // entries before it would have been added already and the two after it never tried.
        if (auto r = registry.add(name, fn); !r) return r;
    }
    return {};
}

}  // namespace kestil::app
