// The sequential read of the master file table.
#include "indexer/fast_index/record_table.h"

#include <limits>

#include "indexer/fast_index/utf16_names.h"

namespace kestil::fast_index {

namespace {

constexpr std::uint64_t kMaxAttributeList = 4u << 20;

}  // namespace

class RecordTableBuilder {
public:
    RecordTableBuilder(NtfsVolume& volume, const NameFilter& filter) : volume_(volume), filter_(filter) {}

    Result<RecordTable> build() {
        const std::uint64_t count = volume_.record_count();
        t_.records_.resize(count);
        t_.bitmap_.resize(count);
        std::vector<std::uint8_t> chunk;
        const std::uint32_t size = volume_.record_size();
        for (std::uint64_t first = 0; first < count; first += kChunkRecords) {
            const std::uint64_t n = std::min(kChunkRecords, count - first);
            if (auto s = volume_.read_raw_records(first, n, chunk); !s) return err(std::move(s).error());
            for (std::uint64_t i = 0; i < n; ++i) {
                const std::uint64_t number = first + i;
                if (!volume_.in_bitmap(number)) continue;
                t_.bitmap_[number] = true;
                std::span<std::uint8_t> raw(chunk.data() + i * size, size);
                if (auto s = add_record(number, raw); !s) return err(std::move(s).error());
            }
        }
        return std::move(t_);
    }

private:
    Status add_record(std::uint64_t number, std::span<std::uint8_t> raw) {
        RecordEntry& e = t_.records_[number];
        if (!read_record_view(raw, number, view_)) {
            e.state = RecordState::Damaged;
            t_.count_damaged();
            return {};
        }
        e.state = RecordState::Valid;
        e.sequence = view_.sequence;
        e.flags = view_.flags;
        e.base_reference = view_.base_reference;
        if (!view_.in_use()) return {};
        const bool base = view_.base_reference == 0;
        const bool keep_all_names = !base || view_.is_folder() || !filter_;
        e.first_name = static_cast<std::uint32_t>(t_.names_.size());
        for (const auto& a : view_.attributes) {
            switch (a.type) {
                case kStandardInformation:
                    if (auto si = parse_standard_information(a)) e.modified = si->modified;
                    break;
                case kData:
                    if (a.unnamed() && (!a.non_resident || a.lowest_vcn == 0) && !e.has_data) {
                        e.has_data = true;
                        e.data_id = a.id;
                        e.data_size = a.non_resident ? a.data_size : a.value.size();
                    }
                    break;
                case kFileName:
                    add_name(e, a, keep_all_names);
                    break;
                case kAttributeList:
                    if (!e.has_list) {
                        if (auto s = add_list(e, a); !s) return s;
                    }
                    break;
                default:
                    break;
            }
        }
        return {};
    }

    void add_name(RecordEntry& e, const Attribute& a, bool keep_all) {
        auto f = usable_file_name(a);
        if (!f) return;
        auto name = utf16_to_utf8(f->name);
        if (!name || !usable_path_component(*name)) return;
        if (!keep_all && !filter_(*name)) return;
        if (e.name_count == std::numeric_limits<std::uint16_t>::max()) return;
        if (t_.text_.size() + name->size() > std::numeric_limits<std::uint32_t>::max()) return;
        NameEntry n;
        n.parent_reference = f->parent_reference;
        n.offset = static_cast<std::uint32_t>(t_.text_.size());
        n.bytes = static_cast<std::uint16_t>(name->size());
        n.attribute_id = a.id;
        n.units = f->units;
        n.name_space = f->name_space;
        t_.text_ += *name;
        t_.names_.push_back(n);
        ++e.name_count;
    }

    // Keeps the list entries that lead to names and to the first extent of the unnamed data.
    Status add_list(RecordEntry& e, const Attribute& a) {
        std::vector<std::uint8_t> bytes;
        if (!a.non_resident) {
            bytes.assign(a.value.begin(), a.value.end());
        } else {
            auto runs = decode_data_runs(a.mapping_pairs, a.lowest_vcn, a.highest_vcn, volume_.boot().total_clusters);
            const unsigned __int128 mapped =
                runs ? static_cast<unsigned __int128>(covered_clusters(*runs)) * volume_.boot().cluster_size : 0;
            if (!runs || a.data_size > kMaxAttributeList || mapped < a.data_size ||
                (a.flags & (kAttributeCompressed | kAttributeEncrypted))) {
                e.state = RecordState::Damaged;
                t_.count_damaged();
                return {};
            }
            Stream s{std::move(runs).value(), a.data_size, a.initialized_size, volume_.boot().cluster_size};
            bytes.resize(a.data_size);
            if (auto r = s.read(volume_.source(), 0, bytes); !r) return r;
        }
        auto entries = parse_attribute_list(bytes);
        if (!entries) {
            e.state = RecordState::Damaged;
            t_.count_damaged();
            return {};
        }
        e.has_list = true;
        e.first_list = static_cast<std::uint32_t>(t_.lists_.size());
        for (const auto& le : *entries) {
            const bool name = le.type == kFileName;
            const bool data = le.type == kData && le.name.empty() && le.lowest_vcn == 0;
            if (!name && !data) continue;
            if (e.list_count == std::numeric_limits<std::uint16_t>::max()) break;
            t_.lists_.push_back(ListEntry{le.reference, le.type, le.id});
            ++e.list_count;
        }
        return {};
    }

    NtfsVolume& volume_;
    const NameFilter& filter_;
    RecordTable t_;
    RecordView view_;
};

Result<RecordTable> read_record_table(NtfsVolume& volume, const NameFilter& keep_file_name) {
    return RecordTableBuilder(volume, keep_file_name).build();
}

const RecordEntry* RecordTable::extension(std::uint64_t base, std::uint64_t reference) const {
    const std::uint64_t n = record_number_of(reference);
    if (n >= records_.size() || !bitmap_[n]) return nullptr;
    const RecordEntry& x = records_[n];
    if (x.state != RecordState::Valid || !x.in_use() || x.sequence != sequence_of(reference)) return nullptr;
    if (x.base_reference != make_reference(base, records_[base].sequence)) return nullptr;
    return &x;
}

void RecordTable::names_of(std::uint64_t n, std::vector<NameEntry>& out) {
    out.clear();
    const RecordEntry& e = records_[n];
    for (std::uint32_t i = 0; i < e.name_count; ++i) out.push_back(names_[e.first_name + i]);
    if (!e.has_list) return;
    for (std::uint32_t i = 0; i < e.list_count; ++i) {
        const ListEntry& le = lists_[e.first_list + i];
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
}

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
