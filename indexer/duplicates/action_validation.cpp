// Validation of duplicate actions: the request's shape, the reloaded rows, the content proof.
#include "indexer/duplicates/action_validation.h"

#include <unordered_set>

#include "indexer/duplicates/byte_compare.h"
#include "indexer/duplicates/fingerprint.h"
#include "indexer/duplicates/item_path.h"
#include "library/store/duplicates/review_reads.h"

namespace kestil::duplicates {

namespace {

DuplicateError invalid(const char* text) { return DuplicateError{text, DuplicateErrorKind::InvalidSelection}; }

DuplicateResult<db::Connection> open_library(const DataPaths& paths) {
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return err(library_db_open_error(conn.error()));
    return std::move(conn).value();
}

const DuplicateItem* find_item(const DuplicateGroup& group, std::int64_t id) {
    for (const auto& item : group.items)
        if (item.id == id) return &item;
    return nullptr;
}

// The row reloaded, or the error the caller names for a missing one.
DuplicateResult<DuplicateItem> reload(db::Connection& conn, std::int64_t id, DuplicateError when_missing) {
    auto loaded = load_duplicate_rows(conn, id);
    if (!loaded) return err(std::move(loaded).error());
    if (!*loaded) return err(std::move(when_missing));
    return std::move(**loaded);
}

}  // namespace

DuplicateError missing_keeper_error(std::int64_t keeper_id) { return stale_item_error(kMissingKeeperText, keeper_id); }

DuplicateResult<ItemIndex> check_duplicate_selection_shape(const std::vector<DuplicateGroup>& groups,
                                                           const std::vector<std::int64_t>& selected,
                                                           const std::vector<std::int64_t>& keepers) {
    std::unordered_set<std::int64_t> keep_ids;
    for (const auto& g : groups)
        if (!keep_ids.insert(g.keep_id).second) return err(invalid(kKeepersMismatchText));
    std::unordered_set<std::int64_t> given;
    for (auto k : keepers)
        if (!keep_ids.count(k) || !given.insert(k).second) return err(invalid(kKeepersMismatchText));
    if (given.size() != keep_ids.size()) return err(invalid(kKeepersMismatchText));

    if (selected.empty()) return err(invalid(kSelectionRepeatsText));
    std::unordered_set<std::int64_t> seen;
    for (auto id : selected)
        if (keep_ids.count(id) || !seen.insert(id).second) return err(invalid(kSelectionRepeatsText));

    ItemIndex index;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const auto& group = groups[g];
        if (group.items.size() < 2 || !find_item(group, group.keep_id)) return err(invalid(kMalformedGroupText));
        for (std::size_t i = 0; i < group.items.size(); ++i)
            if (!index.emplace(group.items[i].id, std::make_pair(g, i)).second) return err(invalid(kIdInTwoGroupsText));
    }
    for (auto id : selected)
        if (!index.count(id)) return err(invalid(kNotInGroupsText));
    return index;
}

DuplicateResult<std::optional<DuplicateItem>> load_duplicate_rows(db::Connection& conn, std::int64_t id) {
    // Kept on its row to the end, so the auto-tag test below reads the same snapshot.
    store::duplicates::ReviewRowReload rows(conn);
    auto found = rows.find(id);
    if (!found) return err(database_error(found.error()));
    if (!*found) return std::optional<DuplicateItem>();
    auto& row = **found;

    DuplicateItem item;
    item.id = row.id;
    item.filename = std::move(row.filename);
    item.folder = std::move(row.folder);
    item.kind = row.kind;
    item.has_annotations = row.annotated;
    auto resolved = resolve_item_path(item.folder, item.filename);
    if (!resolved) return err(std::move(resolved).error());
    item.path = std::move(resolved).value();

    {
        auto file = open_for_duplicate_read(item.path);
        if (!file) return err(stale_item_error(file.error().message, id));
        auto identity = identity_of_open_file(file->get());
        if (!identity) return err(stale_item_error(identity.error().message, id));
        item.identity = std::move(identity).value();
    }
    item.size = clamp_size(item.identity.size);
    if (!item.has_annotations) {
        auto auto_tags = store::duplicates::AcceptedAutoTags::prepare(conn);
        if (!auto_tags) return err(database_error(auto_tags.error()));
        auto accepted = has_accepted_auto_tags(*auto_tags, id, item.identity);
        if (!accepted) return err(std::move(accepted).error());
        item.has_annotations = *accepted;
    }
    return std::optional<DuplicateItem>(std::move(item));
}

DuplicateResult<void> check_not_stale(const DuplicateItem& displayed, const DuplicateItem& reloaded) {
    auto shown = resolve_item_path(displayed.folder, displayed.filename);
    if (!shown) return err(std::move(shown).error());
    auto now = resolve_item_path(reloaded.folder, reloaded.filename);
    if (!now) return err(std::move(now).error());
    const bool same_place = displayed.id == reloaded.id && displayed.filename == reloaded.filename &&
                            displayed.kind == reloaded.kind && displayed.size == reloaded.size &&
                            *shown == *now;
    if (!same_place) return err(stale_item_error(kMovedOrResizedText, reloaded.id));
    if (!(displayed.identity == reloaded.identity)) return err(stale_item_error(kGenerationChangedText, reloaded.id));
    return {};
}

DuplicateResult<void> validate_duplicate_selection(const DataPaths& paths, const std::vector<DuplicateGroup>& groups,
                                                   const std::vector<std::int64_t>& selected,
                                                   const std::vector<std::int64_t>& keepers) {
    auto index = check_duplicate_selection_shape(groups, selected, keepers);
    if (!index) return err(std::move(index).error());
    auto conn = open_library(paths);
    if (!conn) return err(std::move(conn).error());

    // Every selected item and the keeper of its group, each once, in request order.
    std::vector<const DuplicateItem*> items;
    std::unordered_set<std::int64_t> seen;
    for (auto id : selected) {
        const auto [g, i] = index->at(id);
        const DuplicateGroup& group = groups[g];
        if (seen.insert(id).second) items.push_back(&group.items[i]);
        if (seen.insert(group.keep_id).second) items.push_back(find_item(group, group.keep_id));
    }
    for (const DuplicateItem* shown : items) {
        auto now = reload(*conn, shown->id, missing_library_item_error(shown->id));
        if (!now) return err(std::move(now).error());
        if (auto fresh = check_not_stale(*shown, *now); !fresh) return err(std::move(fresh).error());
    }
    return {};
}

DuplicateResult<ValidatedDuplicateTarget> validate_duplicate_action(const DataPaths& paths,
                                                                    const DuplicateGroup& group,
                                                                    std::int64_t target_id, std::int64_t keeper_id) {
    const std::vector<DuplicateGroup> one{group};
    if (auto shape = check_duplicate_selection_shape(one, {target_id}, {group.keep_id}); !shape)
        return err(std::move(shape).error());
    if (target_id == keeper_id || keeper_id != group.keep_id) return err(invalid(kKeeperTargetMismatchText));
    const DuplicateItem& shown_target = *find_item(group, target_id);
    const DuplicateItem& shown_keeper = *find_item(group, keeper_id);

    DuplicateItem target, keeper;
    {
        auto conn = open_library(paths);
        if (!conn) return err(std::move(conn).error());
        auto t = reload(*conn, target_id, missing_library_item_error(target_id));
        if (!t) return err(std::move(t).error());
        auto k = reload(*conn, keeper_id, missing_keeper_error(keeper_id));
        if (!k) return err(std::move(k).error());
        if (auto fresh = check_not_stale(shown_target, *t); !fresh) return err(std::move(fresh).error());
        if (auto fresh = check_not_stale(shown_keeper, *k); !fresh) return err(std::move(fresh).error());
        target = std::move(t).value();
        keeper = std::move(k).value();
    }  // the connection closes before any content is read

    auto target_path = resolve_item_path(target.folder, target.filename);
    if (!target_path) return err(std::move(target_path).error());
    auto keeper_path = resolve_item_path(keeper.folder, keeper.filename);
    if (!keeper_path) return err(std::move(keeper_path).error());
    auto target_final = final_file_path(*target_path);
    if (!target_final) return err(io_error(target_final.error()));
    auto keeper_final = final_file_path(*keeper_path);
    if (!keeper_final) return err(io_error(keeper_final.error()));
    auto target_print = duplicate_fingerprint(*target_path);
    if (!target_print) return err(io_error(target_print.error()));
    auto keeper_print = duplicate_fingerprint(*keeper_path);
    if (!keeper_print) return err(io_error(keeper_print.error()));

    const auto differ = [&] { return stale_item_error(kContentMismatchText, target_id); };
    if (!(target_print->identity == shown_target.identity) || !(keeper_print->identity == shown_keeper.identity))
        return err(differ());
    if (target_print->hash != keeper_print->hash) return err(differ());
    if (is_same_physical_file(*target_final, target_print->identity, *keeper_final, keeper_print->identity))
        return err(differ());
    auto equal = verify_duplicate_bytes(*target_path, target_print->identity, *keeper_path, keeper_print->identity,
                                        nullptr);
    if (!equal) return err(io_error(equal.error()));
    if (!*equal) return err(differ());
    return ValidatedDuplicateTarget{std::move(target_final).value(), std::move(keeper_final).value(),
                                    target_print->identity, keeper_print->identity};
}

}  // namespace kestil::duplicates
