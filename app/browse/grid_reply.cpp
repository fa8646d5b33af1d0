// Building and encoding the grid reply.
#include "app/browse/grid_reply.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "app/browse/edit_view.h"
#include "app/browse/thumb_cache_lookup.h"
#include "common/json_writer.h"

namespace kestil::browse {

std::string write_group_list(const std::vector<FolderGroup>& groups) {
    JsonWriter w;
    w.begin_array();
    for (const auto& g : groups) {
        w.begin_object();
        w.field("id", g.id);
        w.field("name", std::string_view(g.name));
        w.field("count", static_cast<std::uint64_t>(g.count));
        w.field("taken_at", g.taken_at);
        if (g.first_index) w.field("first_index", static_cast<std::uint64_t>(*g.first_index));
        w.end_object();
    }
    w.end_array();
    return w.take();
}

float grid_aspect(const query::GridRow& row) {
    float a = (row.width == 0 || row.height == 0) ? 4.0f / 3.0f
                                                   : static_cast<float>(row.width) / static_cast<float>(row.height);
    if (row.edit) {
        if (auto crop = stored_edit_crop(*row.edit))
            a *= static_cast<float>((crop->right - crop->left) / (crop->bottom - crop->top));
    }
    if (row.rotate % 180 == 90) a = 1.0f / a;
    return a;
}

std::uint32_t grid_flags(const query::GridRow& row) {
    std::uint32_t f = row.color & 0xFFFFFFu;
    f |= static_cast<std::uint32_t>(row.kind) << 24;
    if (row.rating > 0) f |= 1u << 25;
    f |= static_cast<std::uint32_t>((row.rotate / 90) % 4) << 26;
    if (row.edit && row.kind != 1) f |= 1u << 28;
    f |= static_cast<std::uint32_t>(row.rating) << 29;
    return f;
}

namespace {
void put_u32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

Result<std::string> encode_grid_response(const std::vector<query::GridRow>& items,
                                         const std::vector<query::FolderGroupRow>& listing_groups) {
    std::unordered_map<std::int64_t, const query::FolderGroupRow*> listed;
    listed.reserve(listing_groups.size());
    for (const auto& g : listing_groups) listed.emplace(g.id, &g);

    std::vector<FolderGroup> groups;
    std::unordered_map<std::int64_t, std::size_t> group_of;
    std::size_t last_group = SIZE_MAX;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& row = items[i];
        if (row.id < 0 || row.id > 0xFFFFFFFFLL) {
            return err("media id " + std::to_string(row.id) +
                       " does not fit the grid reply, which carries ids from 0 to 4294967295");
        }
        if (last_group != SIZE_MAX && groups[last_group].id == row.folder_id) {
            ++groups[last_group].count;
            continue;
        }
        if (auto it = group_of.find(row.folder_id); it != group_of.end()) {
            last_group = it->second;
            ++groups[it->second].count;
            continue;
        }
        auto src = listed.find(row.folder_id);
        // A folder without a listing group is counted in no group.
        if (src == listed.end()) continue;
        last_group = groups.size();
        group_of.emplace(row.folder_id, groups.size());
        groups.push_back({src->second->id, src->second->name, 1, src->second->taken_at, static_cast<std::uint32_t>(i)});
    }

    const std::string header = write_group_list(groups);
    if (header.size() > 0xFFFFFFFFull) return err("the grid folder list is too large");
    const std::size_t records_at = (4 + header.size() + 3) / 4 * 4;
    std::string out(records_at + 12 * items.size(), '\0');
    put_u32(out.data(), static_cast<std::uint32_t>(header.size()));
    std::memcpy(out.data() + 4, header.data(), header.size());
    char* p = out.data() + records_at;
    for (const auto& row : items) {
        put_u32(p, static_cast<std::uint32_t>(row.id));
        const float aspect = grid_aspect(row);
        std::uint32_t bits;
        std::memcpy(&bits, &aspect, 4);
        put_u32(p + 4, bits);
        put_u32(p + 8, grid_flags(row));
        p += 12;
    }
    return out;
}

Result<std::string> build_grid_response(const db::DataPaths& paths, const query::ListingFilter& filter,
                                        const query::ConceptCatalogue& concepts) {
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto listing = query::list_grid(*conn, filter, concepts);
    if (!listing) return err(listing.error().text);

    std::vector<std::int64_t> videos;
    for (const auto& r : listing->rows)
        if (r.kind == 1) videos.push_back(r.id);

    std::vector<query::GridRow>& items = listing->rows;
    if (!videos.empty()) {
        auto thumbs = db::open_read_only(paths.thumbs_db);
        if (!thumbs) return err(thumbs.error().display());
        auto current = ids_with_current_thumbnail(*thumbs, videos);
        if (!current) return err(current.error().text);
        const auto& have = *current;
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [&](const query::GridRow& r) { return r.kind == 1 && !have.count(r.id); }),
                    items.end());
    }
    return encode_grid_response(items, listing->groups);
}

}  // namespace kestil::browse
