// apply_duplicate_review_action: preconditions, the request's validation, each item handled on
// its own, then one execution step and the pruning of the groups.
#include "indexer/duplicates/review_action.h"

#include <cstdio>
#include <unordered_map>

#include "common/i18n.h"
#include "indexer/duplicates/action_execution.h"
#include "indexer/duplicates/action_validation.h"
#include "indexer/duplicates/group_pruning.h"
#include "platform/desktop/trash/removal_target.h"
#include "platform/desktop/trash/trash_restore.h"

namespace kestil::duplicates {

namespace {

// Clears `busy` when the action leaves before its end (an exception): the groups stay as they were.
class BusyRelease {
public:
    // Carries out one trash or exclude action on the review's groups, with the state's busy flag
    // keeping a second action out. The groups are copied under the lock, and the slow checks and
    // moves then run on the copy without it. Each selected item is proved against its group's
    // keeper on its own, those that pass share one execution step, and the completed ones are
    // pruned from the shared state. The guard object clears the flag if an exception cuts this
    // short, and is disarmed before each normal ending.
    explicit BusyRelease(DuplicateReviewState& state) : state_(&state) {}
    ~BusyRelease() {
        if (state_) (void)prune_trashed_from_groups(*state_, {});
    }
    BusyRelease(const BusyRelease&) = delete;
    BusyRelease& operator=(const BusyRelease&) = delete;
    void disarm() { state_ = nullptr; }

private:
    DuplicateReviewState* state_;
};

// Null when the group has no such item.
const DuplicateItem* item_of(const DuplicateGroup& group, std::int64_t id) {
    for (const auto& item : group.items)
        if (item.id == id) return &item;
    return nullptr;
}

// An identity that cannot be read counts as changed.
bool unchanged(int fd, const FileIdentity& proved) {
    auto now = identity_of_open_file(fd);
    return now && *now == proved;
}

// Trash sub-steps for one target: both files located and held, the target proved a copy of its
// keeper, moved, and both checked again afterwards.
DuplicateResult<void> trash_one(const DataPaths& paths, const DuplicateGroup& group, std::int64_t id,
                                const platform::TrashSeams& seams) {
    // Both lookups are dereferenced unchecked, so the id and the group's keep_id must be items of
    // this group.
    const DuplicateItem& target_item = *item_of(group, id);
    const DuplicateItem& keeper_item = *item_of(group, group.keep_id);
    // Both files are opened before the proof and stay open until the end, so the checks after the
    // move can ask about the same files whatever their paths name by then.
    auto target = platform::open_removal_target(target_item.path);
    if (!target) return err(io_error(target.error().text));
    auto keeper = platform::open_removal_target(keeper_item.path);
    if (!keeper) return err(io_error(keeper.error().text));

    auto proved = validate_duplicate_action(paths, group, id, group.keep_id);
    if (!proved) return err(std::move(proved).error());
    // Ties the proof to the held files: validation resolves the paths itself, and a different
    // result means it compared other files.
    if (proved->target_path != target->canonical_path || proved->keeper_path != keeper->canonical_path)
        return err(stale_item_error(kMovedOrResizedText, id));

    auto trashed = platform::recycle_bin_delete(target->canonical_path, target->identity, seams);
    if (!trashed) return err(trash_error(trashed.error()));

    // The keeper by its held descriptor and by its path, the moved file by its held descriptor.
    auto keeper_now = read_file_identity(keeper->canonical_path);
    // The held descriptor shows whether the keeper's file changed, and the path shows whether
    // another file took its place. The target has left its path, so only its descriptor is asked.
    const bool still_copies = unchanged(keeper->fd.get(), proved->keeper_identity) && keeper_now &&
                              *keeper_now == proved->keeper_identity &&
                              unchanged(target->fd.get(), proved->target_identity);
    if (still_copies) return {};
    // The item fails whether or not the file could be put back. A failed restore is only logged,
    // and the file stays in the Trash.
    if (auto back = platform::restore_from_trash(*trashed, target->canonical_path, target->identity); !back)
        std::fprintf(stderr, "[duplicates] a file that changed while it was trashed stays in the Trash: %s\n",
                     back.error().message.c_str());
    return err(stale_item_error(kChangedAroundMoveText, id));
}

}  // namespace

Result<DuplicateActionReply> apply_duplicate_review_action(const std::shared_ptr<DuplicateReviewState>& state,
                                                           const DataPaths& paths,
                                                           const std::vector<std::int64_t>& selected,
                                                           const std::vector<std::int64_t>& keepers,
                                                           DuplicateActionKind kind,
                                                           const platform::TrashSeams& trash_seams) {
    if (selected.empty()) return err(i18n::tr("duplicates.select_items"));
    std::vector<DuplicateGroup> groups;
    {
        auto fields = state->review.lock();
        if (fields.poisoned()) return err(i18n::tr("duplicates.lock_failed"));
        if (fields->busy || fields->phase != ReviewPhase::done) return err(i18n::tr("duplicates.busy"));
        // Tested and set under one lock, so two requests cannot both pass the test above.
        fields->busy = true;
        groups = fields->groups;
    }
    // Created only after this call has set busy; any earlier, the refusals above would clear the
    // flag of an action still running.
    BusyRelease release(*state);

    if (auto valid = validate_duplicate_selection(paths, groups, selected, keepers); !valid) {
        // Disarmed first, so busy is cleared once. A second clearing on return could hit an action
        // that started in between.
        release.disarm();
        (void)prune_trashed_from_groups(*state, {});
        return err(std::string(failure_message(valid.error().kind)));
    }
    // The pointers lead into the local copy of the groups, which must not be changed while they
    // are used.
    std::unordered_map<std::int64_t, const DuplicateGroup*> group_of;
    for (const auto& g : groups)
        for (const auto& item : g.items) group_of[item.id] = &g;

    DuplicateActionReply reply;
    std::vector<std::int64_t> handled;
    for (auto id : selected) {
        // at throws for an id in no group, and the guard then clears busy.
        const DuplicateGroup& group = *group_of.at(id);
        if (kind == DuplicateActionKind::exclude) {
            // Excluding moves no file, so the proof alone is enough and nothing is held open.
            auto proved = validate_duplicate_action(paths, group, id, group.keep_id);
            if (proved) handled.push_back(id);
            else reply.failed.push_back(failed_item(id, proved.error()));
            continue;
        }
        if (auto moved = trash_one(paths, group, id, trash_seams); moved) handled.push_back(id);
        else reply.failed.push_back(failed_item(id, moved.error()));
    }

    if (!handled.empty()) {
        auto executed = execute_duplicate_action(paths, handled, kind);
        if (executed) {
            reply.completed = handled;
            reply.thumbnail_ids = std::move(executed).value();
        } else if (kind == DuplicateActionKind::trash) {
            // The files are in the Trash whatever happened to their rows.
            reply.completed = handled;
            for (auto id : handled) reply.failed.push_back(failed_after_trash(id));
        } else {
            for (auto id : handled) reply.failed.push_back(failed_item(id, executed.error()));
        }
    }
    release.disarm();
    // Prunes the completed ids, not the handled ones: when an exclude fails in execution, its
    // items stay in the groups and can be chosen again.
    reply.groups = prune_trashed_from_groups(*state, reply.completed);
    return reply;
}

}  // namespace kestil::duplicates
