// Reading the master file table into the record table.
#include "indexer/fast_index/record_table.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include "indexer/fast_index/utf16_names.h"

namespace kestil::fast_index {

namespace {

// Reads the table in chunks, on several threads when that pays, and joins the results into one
// RecordTable. Each worker fills the record entries of its own chunk directly but collects names,
// list entries and text in a private ChunkPart, so first_name, first_list and text offsets count
// from the chunk's start until join shifts them. Joining in chunk order makes the layout
// independent of thread timing. The lookup methods work on the joined table and follow the kept
// list entries into extension records.
constexpr std::uint64_t kMaxAttributeList = 4u << 20;
constexpr unsigned kMaxThreads = 8;

}  // namespace

// What one chunk adds to the table: its names, list entries and name text, indexed from 0; the
// join moves them to their place.
struct ChunkPart {
    std::vector<NameEntry> names;
    std::vector<ListEntry> lists;
    std::string text;
    // Counted per chunk and summed in join, so workers need no shared counter.
    std::uint64_t damaged = 0;
    Status status;
};

class RecordTableBuilder {
public:
    RecordTableBuilder(NtfsVolume& volume, const NameFilter& filter) : volume_(volume), filter_(filter) {}

    Result<RecordTable> build(unsigned threads) {
        const std::uint64_t count = volume_.record_count();
        // Sized before any worker starts, because the workers hold references into it and must
        // never see it reallocate.
        t_.records_.resize(count);
        t_.bitmap_.assign(count, 0);
        // Rounds up so that a partly filled last chunk is read too: one record more than a full
        // chunk gives 2 chunks.
        const std::uint64_t chunks = (count + kChunkRecords - 1) / kChunkRecords;
        std::vector<ChunkPart> parts(chunks);
        // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
        // The cap by chunks below can still bring threads to 0 for an empty table; work then runs
        // inline and finds nothing to do.
        if (threads == 0) threads = std::min(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
        threads = static_cast<unsigned>(std::min<std::uint64_t>(threads, chunks));
        std::atomic<std::uint64_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&] {
            std::vector<std::uint8_t> buffer;
            RecordView view;
            // The atomic increment hands each chunk to exactly one worker. After a failure the
            // others finish their current chunk and take no more.
            for (std::uint64_t c = next++; c < chunks && !failed; c = next++) {
                parts[c].status = read_chunk(c, buffer, view, parts[c]);
                if (!parts[c].status) failed = true;
            }
        };
        if (threads <= 1) {
            work();
        } else {
            std::vector<std::thread> pool;
            for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
            for (auto& t : pool) t.join();
        }
        // Several chunks may have failed; the lowest-numbered one is reported. This has to come
        // before join, which does not look at the statuses.
        for (std::uint64_t c = 0; c < chunks; ++c)
            if (!parts[c].status) return err(std::move(parts[c].status).error());
        if (auto s = join(parts); !s) return err(std::move(s).error());
        return std::move(t_);
    }

private:
    Status read_chunk(std::uint64_t chunk, std::vector<std::uint8_t>& buffer, RecordView& view, ChunkPart& part) {
        const std::uint64_t first = chunk * kChunkRecords;
        const std::uint64_t n = std::min(kChunkRecords, volume_.record_count() - first);
        if (auto s = volume_.read_raw_records(first, n, buffer); !s) return s;
        const std::uint32_t size = volume_.record_size();
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t number = first + i;
            // A record the volume's bitmap marks as free keeps its default entry and a 0 in
            // bitmap_, which makes extension refuse it.
            if (!volume_.in_bitmap(number)) continue;
            t_.bitmap_[number] = 1;
            std::span<std::uint8_t> raw(buffer.data() + i * size, size);
            if (auto s = add_record(number, raw, view, part); !s) return s;
        }
        return {};
    }

    // Moves every chunk's names, lists and text to their place in the table, in chunk order.
    Status join(std::vector<ChunkPart>& parts) {
        for (std::uint64_t c = 0; c < parts.size(); ++c) {
            ChunkPart& p = parts[c];
            if (t_.text_.size() + p.text.size() > std::numeric_limits<std::uint32_t>::max())
                return err(std::string("io error: the table's names exceed 4 GiB"));
            // The bases are the sizes before this chunk is appended. If the table already holds 3
            // names and 20 bytes of text, the chunk's name 0 at offset 5 becomes name 3 at offset
            // 25. Records without names are shifted as well, which is harmless because their count
            // is 0.
            const auto names_base = static_cast<std::uint32_t>(t_.names_.size());
            const auto lists_base = static_cast<std::uint32_t>(t_.lists_.size());
            const auto text_base = static_cast<std::uint32_t>(t_.text_.size());
            const std::uint64_t first = c * kChunkRecords;
            const std::uint64_t last = std::min<std::uint64_t>(first + kChunkRecords, t_.records_.size());
            for (std::uint64_t r = first; r < last; ++r) {
                t_.records_[r].first_name += names_base;
                t_.records_[r].first_list += lists_base;
            }
            for (auto& name : p.names) name.offset += text_base;
            t_.names_.insert(t_.names_.end(), p.names.begin(), p.names.end());
            t_.lists_.insert(t_.lists_.end(), p.lists.begin(), p.lists.end());
            t_.text_ += p.text;
            t_.damaged_ += p.damaged;
            // Releases the chunk's memory before the next one is appended.
            p = ChunkPart{};
        }
        return {};
    }

    // A damaged record is marked and counted but does not stop the read; an error comes back only
    // when reading a non-resident attribute list fails.
    Status add_record(std::uint64_t number, std::span<std::uint8_t> raw, RecordView& view, ChunkPart& part) {
        RecordEntry& e = t_.records_[number];
        if (!read_record_view(raw, number, view)) {
            e.state = RecordState::Damaged;
            ++part.damaged;
            return {};
        }
        e.state = RecordState::Valid;
        e.sequence = view.sequence;
        e.flags = view.flags;
        e.base_reference = view.base_reference;
        if (!view.in_use()) return {};
        const bool base = view.base_reference == 0;
        // The filter applies to file names in base records only. Folder names are needed to build
        // paths, and an extension record does not show here whether its base is a folder, so its
        // names are kept too.
        const bool keep_all_names = !base || view.is_folder() || !filter_;
        // A record is finished before the next one starts, so its names lie side by side and
        // first_name with name_count describes them all.
        e.first_name = static_cast<std::uint32_t>(part.names.size());
        for (const auto& a : view.attributes) {
            switch (a.type) {
                case kStandardInformation:
                    if (auto si = parse_standard_information(a)) {
                        e.modified = si->modified;
                        e.special = (si->attributes & (kFileAttributeSystem | kFileAttributeReparsePoint)) != 0;
                    }
                    break;
                case kData:
                    // Named streams are passed over, and so are later extents of the unnamed one,
                    // since only the extent starting at cluster 0 carries the stream's size. The
                    // id is kept for data_size_of to match against a list entry.
                    if (a.unnamed() && (!a.non_resident || a.lowest_vcn == 0) && !e.has_data) {
                        e.has_data = true;
                        e.data_id = a.id;
                        e.data_size = a.non_resident ? a.data_size : a.value.size();
                    }
                    break;
                case kFileName:
                    add_name(e, a, keep_all_names, part);
                    break;
                case kAttributeList:
                    if (!e.has_list) {
                        if (auto s = add_list(e, a, part); !s) return s;
                    }
                    break;
                default:
                    break;
            }
        }
        return {};
    }

    void add_name(RecordEntry& e, const Attribute& a, bool keep_all, ChunkPart& part) {
        auto f = usable_file_name(a);
        if (!f) return;
        auto name = utf16_to_utf8(f->name);
        if (!name || !usable_path_component(*name)) return;
        if (!keep_all && !filter_(*name)) return;
        // name_count has 16 bits; names past 65,535 are dropped rather than letting it wrap to 0.
        if (e.name_count == std::numeric_limits<std::uint16_t>::max()) return;
        // The joined text is indexed with 32 bits; a chunk's share of it is far below that.
        if (part.text.size() + name->size() > std::numeric_limits<std::uint32_t>::max() / 2) return;
        NameEntry n;
        n.parent_reference = f->parent_reference;
        n.offset = static_cast<std::uint32_t>(part.text.size());
        n.bytes = static_cast<std::uint16_t>(name->size());
        n.attribute_id = a.id;
        n.units = f->units;
        n.name_space = f->name_space;
        part.text += *name;
        part.names.push_back(n);
        ++e.name_count;
    }

    // Keeps the list entries that lead to names and to the first extent of the unnamed data.
    Status add_list(RecordEntry& e, const Attribute& a, ChunkPart& part) {
        std::vector<std::uint8_t> bytes;
        if (!a.non_resident) {
            bytes.assign(a.value.begin(), a.value.end());
        } else {
            auto runs = decode_data_runs(a.mapping_pairs, a.lowest_vcn, a.highest_vcn, volume_.boot().total_clusters);
            // Multiplied in 128 bits so that a huge cluster count cannot wrap. Two clusters of
            // 4,096 bytes map 8,192: a list of 8,000 bytes passes, one of 9,000 marks the record
            // damaged. The size limit is also checked before the buffer is allocated.
            const unsigned __int128 mapped =
                runs ? static_cast<unsigned __int128>(covered_clusters(*runs)) * volume_.boot().cluster_size : 0;
            if (!runs || a.data_size > kMaxAttributeList || mapped < a.data_size ||
                (a.flags & (kAttributeCompressed | kAttributeEncrypted))) {
                e.state = RecordState::Damaged;
                ++part.damaged;
                return {};
            }
            Stream s{std::move(runs).value(), a.data_size, a.initialized_size, volume_.boot().cluster_size};
            bytes.resize(a.data_size);
            if (auto r = s.read(volume_.source(), 0, bytes); !r) return r;
        }
        auto entries = parse_attribute_list(bytes);
        if (!entries) {
            e.state = RecordState::Damaged;
            ++part.damaged;
            return {};
        }
        e.has_list = true;
        e.first_list = static_cast<std::uint32_t>(part.lists.size());
        for (const auto& le : *entries) {
            const bool name = le.type == kFileName;
            const bool data = le.type == kData && le.name.empty() && le.lowest_vcn == 0;
            if (!name && !data) continue;
            if (e.list_count == std::numeric_limits<std::uint16_t>::max()) break;
            part.lists.push_back(ListEntry{le.reference, le.type, le.id});
            ++e.list_count;
        }
        return {};
    }

    NtfsVolume& volume_;
    // Called from all workers at once, so the filter must tolerate concurrent calls. It is held by
    // reference and must outlive the builder.
    const NameFilter& filter_;
    RecordTable t_;
};

Result<RecordTable> read_record_table(NtfsVolume& volume, const NameFilter& keep_file_name, unsigned threads) {
    return RecordTableBuilder(volume, keep_file_name).build(threads);
}

// The link must hold in both directions: the list's reference has to match the record's current
// sequence, and the record has to name this base with its current sequence. A reference with
// sequence 7 to a record now at 8 is stale and gives null. base itself is not range-checked.
const RecordEntry* RecordTable::extension(std::uint64_t base, std::uint64_t reference) const {
    const std::uint64_t n = record_number_of(reference);
    if (n >= records_.size() || !bitmap_[n]) return nullptr;
    const RecordEntry& x = records_[n];
    if (x.state != RecordState::Valid || !x.in_use() || x.sequence != sequence_of(reference)) return nullptr;
    if (x.base_reference != make_reference(base, records_[base].sequence)) return nullptr;
    return &x;
}

// Returns how many names came from the record itself; entries of out from that index on come from
// extension records and were stored without the filter. n must be below the record count.
std::size_t RecordTable::names_of(std::uint64_t n, std::vector<NameEntry>& out) {
    out.clear();
    const RecordEntry& e = records_[n];
    for (std::uint32_t i = 0; i < e.name_count; ++i) out.push_back(names_[e.first_name + i]);
    const std::size_t own = out.size();
    if (!e.has_list) return own;
    for (std::uint32_t i = 0; i < e.list_count; ++i) {
        const ListEntry& le = lists_[e.first_list + i];
        // Entries pointing back at the record are skipped because its own names are already in
        // out. For the rest, matching the attribute id lets each entry pick its own name, so two
        // entries for one extension do not add its names twice.
        if (le.type != kFileName || record_number_of(le.reference) == n) continue;
        const RecordEntry* x = extension(n, le.reference);
        if (!x) {
            ++damaged_;
            continue;
        }
        // Names that failed the usable-name checks were never stored; their ids are simply absent.
        for (std::uint32_t k = 0; k < x->name_count; ++k)
            if (names_[x->first_name + k].attribute_id == le.id) out.push_back(names_[x->first_name + k]);
    }
    return own;
}

// The record's own data wins, then the first list entry whose extension holds data with the same
// id. 0 means either an empty stream or that none was found.
std::uint64_t RecordTable::data_size_of(std::uint64_t n) const {
    const RecordEntry& e = records_[n];
    if (e.has_data) return e.data_size;
    if (!e.has_list) return 0;
    for (std::uint32_t i = 0; i < e.list_count; ++i) {
        const ListEntry& le = lists_[e.first_list + i];
        if (le.type != kData || record_number_of(le.reference) == n) continue;
        const RecordEntry* x = extension(n, le.reference);
        if (x && x->has_data && x->data_id == le.id) return x->data_size;
    }
    return 0;
}

}  // namespace kestil::fast_index
