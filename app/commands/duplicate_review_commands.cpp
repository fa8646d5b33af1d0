// The four commands of the duplicate review: start, status, cancel and the groups. They only
// read and change the review state; the review itself runs as one job on the blocking pool.
#include "app/commands/register.h"
#include "app/core/app_services.h"
#include "app/dispatch/blocking_pool.h"
#include "app/duplicates/duplicate_replies.h"
#include "indexer/duplicates/duplicates_entry.h"

namespace kestil::app {

namespace {

// Connects the page to the one duplicate review state that the app state holds. Starting a review
// gathers the detection settings and hands start_duplicate_review two callables, one that queues
// work on the blocking pool and one that does the detection. The reply is the status returned by
// the start, not the result of the detection; status, cancel and groups then work on the same
// state.
shell::CommandReply start_review(CommandCall& c) {
    auto state = c.state->duplicate_review;
    duplicates::DetectionSetup setup;
    setup.library_db = data_paths(c.state->data_dir).library_db;
    setup.fingerprints = duplicates::process_fingerprint_cache();
    setup.workers = duplicates::default_detection_workers();
    BlockingPool* pool = c.pool;
    // Without a pool, or when the pool refuses the job, this returns false, which tells
    // start_duplicate_review that nothing was queued.
    auto submit = [pool](std::function<void()> job) { return pool != nullptr && pool->submit(std::move(job)); };
    // The job owns its settings and a shared pointer to the state because it may run after this
    // handler has returned. It must not capture the CommandCall by reference.
    auto job = [setup = std::move(setup), state](std::shared_ptr<CancelFlag> cancel) {
        duplicates::run_duplicate_detection(setup, std::move(cancel), state);
    };
    auto started = duplicates::start_duplicate_review(state, submit, std::move(job));
    if (!started) return error_reply(std::move(started).error());
    return json_reply(duplicate_review_status_json(*started));
}

}  // namespace

Status register_duplicate_review_commands(CommandRegistry& registry) {
    if (auto r = registry.add("start_duplicate_review", start_review); !r) return r;
    if (auto r = registry.add("duplicate_review_status",
                              [](CommandCall& c) {
                                  return json_reply(duplicate_review_status_json(
                                      duplicates::duplicate_status_snapshot(*c.state->duplicate_review)));
                              });
        !r)
        return r;
    if (auto r = registry.add("cancel_duplicate_review",
                              [](CommandCall& c) {
                                  // Success is answered with null; the page has to ask for the
                                  // status to see where the review stands.
                                  auto cancelled = duplicates::cancel_duplicate_review(*c.state->duplicate_review);
                                  if (!cancelled) return error_reply(cancelled.error());
                                  return null_reply();
                              });
        !r)
        return r;
    return registry.add("duplicate_review_groups", [](CommandCall& c) {
        // Fetching the groups can fail, and the error text then goes to the page instead of an
        // empty list.
        auto groups = duplicates::duplicate_review_groups(*c.state->duplicate_review);
        if (!groups) return error_reply(std::move(groups).error());
        return json_reply(duplicate_groups_json(*groups));
    });
}

}  // namespace kestil::app
