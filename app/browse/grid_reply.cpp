// Building and encoding the grid reply.
#include "app/browse/grid_reply.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "app/browse/edit_view.h"
#include "app/browse/thumb_cache_lookup.h"
#include "common/json_writer.h"
#include "common/parallel_for.h"
#include "library/in_list.h"
#include "library/read_pool.h"

namespace kestil::browse {

namespace {

// Turns a grid listing into one binary string: the byte length of a folder list, that list as
// JSON, zero padding to a multiple of four, then fixed-size records. build_grid_response runs the
// query, tests the listed videos against the thumbnail database and hands the surviving positions
// to encode_items, which counts the groups again for just those positions. Ids are range-checked
// in the serial group pass, so the parallel record pass has no failure to report. Parallel tasks
// write to separate elements or byte ranges; the first connection and the failure text in
// current_thumbnails are shared under a mutex.
void append_integer(std::string& out, std::int64_t v) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no test.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

void append_group_list(std::string& out, const std::vector<FolderGroup>& groups) {
    out += '[';
    bool first = true;
    for (const auto& g : groups) {
        if (!first) out += ',';
        first = false;
        out += "{\"id\":";
        append_integer(out, g.id);
        out += ",\"name\":";
        append_json_string(out, g.name);
        out += ",\"count\":";
        append_integer(out, g.count);
        out += ",\"taken_at\":";
        // An absent date keeps its key with null, whereas an absent first_index drops the key as
        // well; folders_command relies on that to get objects without an index.
        if (g.taken_at) {
            append_integer(out, *g.taken_at);
        } else {
            out += "null";
        }
        if (g.first_index) {
            out += ",\"first_index\":";
            append_integer(out, *g.first_index);
        }
        out += '}';
    }
    out += ']';
}

std::string write_group_list(const std::vector<FolderGroup>& groups) {
    std::string out;
    append_group_list(out, groups);
    return out;
}

// The crop comes before the turn because its sides are measured on the unrotated picture. For 4000
// x 3000 the ratio is 1.333; a crop of half the width and the full height makes it 0.667, and a
// quarter turn then gives 1.5.
float display_aspect(std::uint32_t width, std::uint32_t height, std::uint16_t rotate, const std::string* edit) {
    float a = (width == 0 || height == 0) ? 4.0f / 3.0f : static_cast<float>(width) / static_cast<float>(height);
    if (edit) {
        if (auto crop = stored_edit_crop(*edit))
            a *= static_cast<float>((crop->right - crop->left) / (crop->bottom - crop->top));
    }
    // 90 and 270 degrees swap the sides, so the ratio is inverted; 0 and 180 leave it alone.
    if (rotate % 180 == 90) a = 1.0f / a;
    return a;
}

// Packs from the low end: 24 bits of colour, one of kind, one for the star, two of quarter turns,
// one for an edited photo, three of rating. The layout relies on kind being 0 or 1 and rating
// being at most 7. Colour 0x112233, kind 0, rating 5, rotation 270 and an edit give 0xBE112233.
std::uint32_t display_flags(std::uint32_t color, std::uint8_t kind, std::uint8_t rating, std::uint16_t rotate,
                            bool has_edit) {
    std::uint32_t f = color & 0xFFFFFFu;
    f |= static_cast<std::uint32_t>(kind) << 24;
    if (rating > 0) f |= 1u << 25;
    f |= static_cast<std::uint32_t>((rotate / 90) % 4) << 26;
    if (has_edit && kind != 1) f |= 1u << 28;
    f |= static_cast<std::uint32_t>(rating) << 29;
    return f;
}

namespace {

// Shifting out the bytes fixes the little-endian order whatever the host uses: 0x01020304 is
// stored as 04 03 02 01.
void put_u32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Serves two purposes: in group_of it marks an item without a group, and in reply_group a listing
// group that has no place in the reply yet.
constexpr std::uint32_t kNoGroup = UINT32_MAX;
constexpr std::size_t kSlice = 1 << 15;

// The crop factor of each stored edit ((right - left) / (bottom - top), rounded to
// float), or NaN when the edit has no readable crop; edits are read in parallel.
std::vector<float> crop_factors(const std::vector<std::string>& edits, std::size_t threads) {
    // Sized before the tasks start, so each writes its own elements and no lock is needed.
    std::vector<float> out(edits.size());
    // Rounds up to slices of 1024 edits: 2500 edits make three slices, the last one ending at
    // 2500.
    const std::size_t slices = (edits.size() + 1023) / 1024;
    parallel_for(slices, threads, [&](std::size_t s) {
        const std::size_t end = std::min(edits.size(), (s + 1) * 1024);
        for (std::size_t i = s * 1024; i < end; ++i) {
            const auto crop = stored_edit_crop(edits[i]);
            out[i] = crop ? static_cast<float>((crop->right - crop->left) / (crop->bottom - crop->top))
                          : std::numeric_limits<float>::quiet_NaN();
        }
    });
    return out;
}

// The reply for the items listing.items[shown[i]] (every item when `shown` is
// null), in that order.
Result<std::string> encode_items(const query::ItemListing& listing, const std::vector<std::uint32_t>* shown,
                                 std::size_t threads) {
    const std::size_t n = shown ? shown->size() : listing.items.size();
    auto index = [&](std::size_t i) -> std::size_t { return shown ? (*shown)[i] : i; };

    // The reply's groups: the listing's groups of the shown items, counted and
    // indexed anew, in order of first appearance.
    std::vector<FolderGroup> groups;
    // Maps a group number of the listing to its number in the reply; groups with no shown item
    // keep the marker and are left out.
    std::vector<std::uint32_t> reply_group(listing.groups.size(), kNoGroup);
    std::uint32_t last_listing_group = kNoGroup, last_group = kNoGroup;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = index(i);
        const std::int64_t id = listing.items[k].id;
        // Checked before anything is encoded, because the record keeps only the low 32 bits:
        // 4294967296 would be written as id 0.
        if (id < 0 || id > 0xFFFFFFFFLL) {
            return err("media id " + std::to_string(id) +
                       " does not fit the grid reply, which carries ids from 0 to 4294967295");
        }
        const std::uint32_t lg = listing.group_of[k];
        // Neighbouring items of one group reuse last_group, so the table is consulted only when
        // the group changes.
        if (i == 0 || lg != last_listing_group) {
            last_listing_group = lg;
            last_group = kNoGroup;
            // A folder without a listing group is counted in no group.
            if (lg != kNoGroup) {
                std::uint32_t& g = reply_group[lg];
                if (g == kNoGroup) {
                    const auto& src = listing.groups[lg];
                    g = static_cast<std::uint32_t>(groups.size());
                    // The count starts at zero and first_index is the position in the reply, not
                    // in the listing: with shown = {2, 5}, a group that opens at item 5 gets
                    // first_index 1.
                    groups.push_back({src.id, src.name, 0, src.taken_at, static_cast<std::uint32_t>(i)});
                }
                last_group = g;
            }
        }
        if (last_group != kNoGroup) ++groups[last_group].count;
    }

    // The reply is allocated once at its final size: length, folder list, zero
    // padding, then the records, written in place.
    std::string header;
    append_group_list(header, groups);
    const std::size_t m = header.size();
    // The length has to fit the four-byte prefix.
    if (m > 0xFFFFFFFFull) return err("the grid folder list is too large");
    // Rounds the end of the prefix and list up to a multiple of four. An empty list "[]" has m =
    // 2, so the records start at 8 after two padding bytes.
    const std::size_t records_at = (4 + m + 3) / 4 * 4;
    std::string out(records_at + 12 * n, '\0');
    put_u32(out.data(), static_cast<std::uint32_t>(m));
    std::memcpy(out.data() + 4, header.data(), m);

    // Each stored edit is parsed once here, however many items refer to it.
    const std::vector<float> crops = crop_factors(listing.edits, threads);
    char* const records = out.data() + records_at;
    parallel_for((n + kSlice - 1) / kSlice, threads, [&](std::size_t s) {
        const std::size_t end = std::min(n, (s + 1) * kSlice);
        for (std::size_t i = s * kSlice; i < end; ++i) {
            const query::ListedItem& r = listing.items[index(i)];
            // Follows display_aspect step by step, but with the crop factor already computed; a
            // change to either must be made in both, or the two will give different shapes for one
            // item.
            float a = (r.width == 0 || r.height == 0) ? 4.0f / 3.0f
                                                       : static_cast<float>(r.width) / static_cast<float>(r.height);
            // Edit numbers start at 1 and 0 means no edit, hence the minus one. NaN marks an edit
            // without a readable crop, which leaves the ratio as it is.
            if (r.edit && !std::isnan(crops[r.edit - 1])) a *= crops[r.edit - 1];
            if (r.rotate % 180 == 90) a = 1.0f / a;
            std::uint32_t bits;
            // The float travels as its raw bit pattern, then goes through put_u32 like the
            // integers, so its byte order is fixed too.
            std::memcpy(&bits, &a, 4);
            char* p = records + 12 * i;
            put_u32(p, static_cast<std::uint32_t>(r.id));
            put_u32(p + 4, bits);
            put_u32(p + 8, display_flags(r.color, r.kind, r.rating, r.rotate, r.edit != 0));
        }
    });
    return out;
}

// The ids of a thumbnail test: a bitmap over their span when it is compact.
class IdSet {
public:
    IdSet(std::int64_t lo, std::int64_t hi, std::size_t count) : lo_(lo) {
        // A bitmap is used while it costs at most about 8 bytes per id plus 128 KiB; sparser ids
        // go to the hash set. With 1000 ids the span must stay below 1112576. An inverted range,
        // as from an empty list, also takes the hash set.
        if (hi >= lo && static_cast<std::uint64_t>(hi - lo) < 64 * static_cast<std::uint64_t>(count) + (1u << 20)) {
            bits_.assign(static_cast<std::size_t>(hi - lo) / 64 + 1, 0);
        } else {
            hashed_ = true;
        }
    }
    void insert(std::int64_t id) {
        if (hashed_) {
            set_.insert(id);
        } else if (id >= lo_ && static_cast<std::uint64_t>(id - lo_) / 64 < bits_.size()) {
            // With lo_ = 100, id 170 has offset 70 and sets bit 6 of word 1. Ids beyond the bitmap
            // are ignored by the test above.
            const auto k = static_cast<std::uint64_t>(id - lo_);
            bits_[k / 64] |= 1ULL << (k % 64);
        }
    }
    bool contains(std::int64_t id) const {
        if (hashed_) return set_.count(id) != 0;
        // Refused before the subtraction, whose negative result would wrap to a huge unsigned
        // offset.
        if (id < lo_) return false;
        const auto k = static_cast<std::uint64_t>(id - lo_);
        return k / 64 < bits_.size() && (bits_[k / 64] >> (k % 64)) & 1;
    }

private:
    std::int64_t lo_;
    bool hashed_ = false;
    std::vector<std::uint64_t> bits_;
    std::unordered_set<std::int64_t> set_;
};

// Video ids per task of the thumbnail test: whole statements of 400 ids.
constexpr std::size_t kIdsPerThread = 10 * db::kMaxBoundIds;

// Tests the video ids (in listing order) against thumbs.db: consecutive slices of
// whole statements, each slice on a kept connection of its own.
Result<IdSet> current_thumbnails(const std::string& thumbs_db, const std::vector<std::int64_t>& videos,
                                 std::int64_t lo, std::int64_t hi, std::size_t threads) {
    // The first connection is taken before any thread, so that a missing file fails
    // the reply with the opener's own error.
    auto first = db::ReadPool::shared().acquire(thumbs_db);
    if (!first) return err(first.error().display());
    const std::size_t slices = (videos.size() + kIdsPerThread - 1) / kIdsPerThread;
    // One result list per slice, so the callbacks append without locking.
    std::vector<std::vector<std::int64_t>> found(slices);
    std::mutex mutex;  // guards failure and the first connection
    std::optional<std::string> failure;
    bool first_taken = false;
    parallel_for(slices, threads, [&](std::size_t s) {
        db::ReadLease lease;
        {
            std::lock_guard lock(mutex);
            // Exactly one slice takes over the connection opened above; the lease can be moved out
            // only once, hence the flag under the mutex. The other slices acquire their own
            // outside the lock.
            if (!first_taken) {
                first_taken = true;
                lease = std::move(first).value();
            }
        }
        if (!lease.valid()) {
            auto more = db::ReadPool::shared().acquire(thumbs_db);
            if (!more) {
                std::lock_guard lock(mutex);
                // The first failure is kept and later ones are dropped. Other slices still run,
                // but their results are discarded after the loop.
                if (!failure) failure = more.error().display();
                return;
            }
            lease = std::move(more).value();
        }
        const auto begin = videos.begin() + static_cast<std::ptrdiff_t>(s * kIdsPerThread);
        const auto end = videos.begin() + static_cast<std::ptrdiff_t>(std::min(videos.size(), (s + 1) * kIdsPerThread));
        const std::vector<std::int64_t> ids(begin, end);
        auto r = for_each_current_thumbnail(lease.conn(), ids, [&](std::int64_t id) { found[s].push_back(id); });
        if (!r) {
            std::lock_guard lock(mutex);
            if (!failure) failure = r.error().text;
        }
    });
    if (failure) return err(std::move(*failure));
    // The set is filled by this thread alone, since insert has no locking and two ids may share a
    // bitmap word.
    IdSet set(lo, hi, videos.size());
    for (const auto& ids : found)
        for (const std::int64_t id : ids) set.insert(id);
    return set;
}

}  // namespace

Result<std::string> encode_listing_response(const query::ItemListing& listing, const std::vector<std::uint32_t>* shown,
                                            std::size_t threads) {
    return encode_items(listing, shown, threads);
}

Result<std::string> build_grid_response(const DataPaths& paths, const query::ListingFilter& filter,
                                        const query::ConceptIndex& concepts) {
    auto source = query::pooled_listing_source(paths.library_db);
    if (!source) return err(source.error().display());
    const std::size_t threads = source->source.max_threads;
    auto listing = query::list_grid_items(source->source, filter, concepts);
    if (!listing) return err(listing.error().text);

    std::vector<std::int64_t> videos;
    // Starts inverted, so the first video sets both ends of the span.
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const auto& r : listing->items) {
        if (r.kind != 1) continue;
        videos.push_back(r.id);
        lo = std::min(lo, r.id);
        hi = std::max(hi, r.id);
    }
    // Without videos nothing can be dropped; the null list means every item and saves building an
    // index.
    if (videos.empty()) return encode_listing_response(*listing, nullptr, threads);

    auto current = current_thumbnails(paths.thumbs_db, videos, lo, hi, threads);
    if (!current) return err(std::move(current).error());
    std::vector<std::uint32_t> shown;
    shown.reserve(listing->items.size());
    for (std::size_t i = 0; i < listing->items.size(); ++i) {
        const auto& r = listing->items[i];
        // Photos pass without a test. Positions are added in ascending order, which keeps the
        // listing's order in the reply.
        if (r.kind != 1 || current->contains(r.id)) shown.push_back(static_cast<std::uint32_t>(i));
    }
    return encode_listing_response(*listing, &shown, threads);
}

}  // namespace kestil::browse
