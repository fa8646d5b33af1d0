// Opening a volume and mapping its master file table.
#include "indexer/fast_index/ntfs_volume.h"

#include <algorithm>

#include "indexer/fast_index/attribute_values.h"

namespace kestil::fast_index {

namespace {

// No table record number reaches this (references hold 48 bits).
constexpr std::uint64_t kMaxRecords = std::uint64_t{1} << 48;
// Attribute lists are bounded by NTFS at 256 KiB; anything far larger is hostile.
constexpr std::uint64_t kMaxAttributeList = 4u << 20;

Err<std::string> missing(const std::string& what) { return err("missing required MFT attribute: " + what); }
Err<std::string> bad_run(const std::string& what) { return err("invalid NTFS data run: " + what); }

// The runs of such a stream hold transformed bytes, which cannot be read as its content directly.
bool stream_flags_readable(const Attribute& a) {
    return (a.flags & (kAttributeCompressed | kAttributeEncrypted)) == 0;
}

// Turns one non-resident extent into a stream. NTFS keeps the sizes in the extent that starts at
// VCN 0, so callers take only the runs from later extents.
Result<Stream> stream_of_extent(const Attribute& a, const BootSector& boot) {
    if (!stream_flags_readable(a)) return bad_run("compressed or encrypted stream");
    auto runs = decode_data_runs(a.mapping_pairs, a.lowest_vcn, a.highest_vcn, boot.total_clusters);
    if (!runs) return err(std::move(runs).error());
    Stream s;
    s.runs = std::move(runs).value();
    s.data_size = a.data_size;
    s.initialized_size = a.initialized_size;
    s.cluster_size = boot.cluster_size;
    return s;
}

// Whether the runs reach the end of the data: three clusters of 4096 bytes cover a size of 12288
// but not 12289. The product is formed in 128 bits so that large cluster counts cannot wrap.
bool covers(const Stream& s) {
    const unsigned __int128 bytes = static_cast<unsigned __int128>(covered_clusters(s.runs)) * s.cluster_size;
    return bytes >= s.data_size;
}

const Attribute* attribute_with_id(const RecordView& v, std::uint32_t type, std::uint16_t id) {
    for (const auto& a : v.attributes)
        if (a.type == type && a.id == id) return &a;
    return nullptr;
}

bool same_name(Bytes a, Bytes b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// An empty `ascii` matches exactly the unnamed attributes, which is how load_bitmap asks for the
// table's bitmap.
bool name_is(Bytes utf16, std::string_view ascii) {
    if (utf16.size() != ascii.size() * 2) return false;
    for (std::size_t i = 0; i < ascii.size(); ++i)
        if (le16(utf16, i * 2) != static_cast<unsigned char>(ascii[i])) return false;
    return true;
}

}  // namespace

std::string NtfsVolume::bad_record_text(std::uint64_t position) {
    return "invalid MFT record at byte position " + std::to_string(position);
}

// Each step needs the one before: the boot sector gives the place and size of record 0, record 0
// gives the table's runs, and the bitmap is found by reading record 0 again through those runs. A
// volume is handed out only when all of them succeed.
Result<std::unique_ptr<NtfsVolume>> NtfsVolume::open(std::unique_ptr<BlockSource> source) {
    std::unique_ptr<NtfsVolume> v(new NtfsVolume());
    v->source_ = std::move(source);
    std::vector<std::uint8_t> sector(kBootSectorSize);
    if (auto s = v->source_->read_at(0, sector); !s) return err(std::move(s).error());
    auto boot = parse_boot_sector(sector);
    if (!boot) return err(std::move(boot).error());
    v->boot_ = *boot;

    RecordCopy zero;
    zero.bytes.resize(v->boot_.record_size);
    // No runs are known yet, so record 0 is read straight from the device at the cluster the boot
    // sector names.
    const std::uint64_t position = v->boot_.mft_cluster * v->boot_.cluster_size;
    if (auto s = v->source_->read_at(position, zero.bytes); !s) return err(std::move(s).error());
    zero.valid = read_record_view(zero.bytes, kMftRecord, zero.view);
    // Record 0 must be a base record in use, since the rest of the table is located through its
    // attributes.
    if (!zero.valid || !zero.view.in_use() || zero.view.base_reference != 0) return err(bad_record_text(position));
    if (auto s = v->map_table(zero); !s) return err(std::move(s).error());
    if (auto s = v->load_bitmap(); !s) return err(std::move(s).error());
    return v;
}

// The table's runs: the first extent from record 0, later extents from the extension records
// that record 0's attribute list names. An extension record must lie in the part of the table
// already mapped and must continue the runs exactly where they end, so mapping always advances
// and cannot chase its own tail.
Status NtfsVolume::map_table(RecordCopy& zero) {
    const Attribute* first = nullptr;
    const Attribute* list = nullptr;
    for (const auto& a : zero.view.attributes) {
        // The extent at VCN 0 is the one that carries the table's sizes and the only one usable
        // without a list; the first match is kept.
        if (a.type == kData && a.unnamed() && a.non_resident && a.lowest_vcn == 0 && !first) first = &a;
        if (a.type == kAttributeList && !list) list = &a;
    }
    if (!first) return missing("$MFT data");
    auto stream = stream_of_extent(*first, boot_);
    if (!stream) return err(std::move(stream).error());
    // The member is set before the extension records are handled, because they are read through
    // mft_ itself.
    mft_ = std::move(stream).value();
    // Holds record numbers below 48 bits, the width a file reference can carry.
    if (mft_.data_size / boot_.record_size >= kMaxRecords) return bad_run("MFT is larger than any volume");

    if (list) {
        std::vector<std::uint8_t> bytes;
        if (!list->non_resident) {
            bytes.assign(list->value.begin(), list->value.end());
        } else {
            auto ls = stream_of_extent(*list, boot_);
            if (!ls) return err(std::move(ls).error());
            // The size is bounded before the buffer is allocated, so a damaged size field cannot
            // ask for a huge one.
            if (ls->data_size > kMaxAttributeList || !covers(*ls)) return bad_run("MFT attribute list");
            bytes.resize(ls->data_size);
            if (auto s = ls->read(*source_, 0, bytes); !s) return s;
        }
        auto entries = parse_attribute_list(bytes);
        if (!entries) return err(bad_record_text(0));
        std::vector<AttributeListEntry> extents;
        // The entry with lowest VCN 0 is the extent mapped above; taking it again would repeat its
        // runs.
        for (const auto& e : *entries)
            if (e.type == kData && e.name.empty() && e.lowest_vcn != 0) extents.push_back(e);
        // Extents are appended from low to high VCN, so each may live in a part of the table that
        // an earlier one mapped.
        std::stable_sort(extents.begin(), extents.end(),
                         [](const auto& a, const auto& b) { return a.lowest_vcn < b.lowest_vcn; });
        for (const auto& e : extents) {
            const std::uint64_t number = record_number_of(e.reference);
            // Worked out anew for each extent, because the mapped part grows. With 64 clusters of
            // 4096 bytes mapped and records of 1024 bytes, record 255 ends exactly at the limit
            // and record 256 is refused.
            const unsigned __int128 mapped =
                static_cast<unsigned __int128>(covered_clusters(mft_.runs)) * boot_.cluster_size;
            const unsigned __int128 end = (static_cast<unsigned __int128>(number) + 1) * boot_.record_size;
            if (number == kMftRecord || end > mapped || end > mft_.data_size)
                return bad_run("MFT extension record lies outside the mapped table");
            RecordCopy ext;
            ext.bytes.resize(boot_.record_size);
            const std::uint64_t position = number * boot_.record_size;
            if (auto s = mft_.read(*source_, position, ext.bytes); !s) return s;
            // The sequence number shows whether the record still is the one the list meant or has
            // been reused, and the base reference must lead back to record 0 with its current
            // sequence.
            if (!read_record_view(ext.bytes, number, ext.view) || !ext.view.in_use() ||
                ext.view.sequence != sequence_of(e.reference) ||
                ext.view.base_reference != make_reference(kMftRecord, zero.view.sequence))
                return err(bad_record_text(position));
            const Attribute* a = attribute_with_id(ext.view, kData, e.id);
            // List entry and attribute must agree on where the extent starts, as the order of
            // appending was decided by the list alone.
            if (!a || !a->non_resident || !a->unnamed() || a->lowest_vcn != e.lowest_vcn)
                return err(bad_record_text(position));
            if (!stream_flags_readable(*a)) return bad_run("compressed MFT");
            auto runs = decode_data_runs(a->mapping_pairs, a->lowest_vcn, a->highest_vcn, boot_.total_clusters);
            if (!runs) return err(std::move(runs).error());
            if (auto s = append_extent(mft_.runs, std::move(runs).value()); !s) return s;
        }
    }
    // A run without an LCN has no place on the device, and the table must be readable throughout.
    for (const auto& r : mft_.runs)
        if (!r.lcn) return bad_run("sparse run in the MFT");
    if (runs_overlap(mft_.runs)) return bad_run("MFT runs overlap");
    // Checked once all extents are in, since the first one alone may well end before the data
    // does.
    if (!covers(mft_)) return bad_run("MFT runs end before its data");
    // The division drops an incomplete record at the end of the data.
    record_count_ = mft_.data_size / boot_.record_size;
    if (record_count_ < kFirstUserRecord) return missing("$MFT data holds fewer than 24 records");
    return {};
}

Status NtfsVolume::load_bitmap() {
    auto found = find_attribute(kMftRecord, kBitmap, "");
    if (!found) return err(std::move(found).error());
    if (!*found) return missing("$MFT bitmap");
    // One bit for each record, rounded up to whole bytes: 100 records need 13. A longer bitmap is
    // accepted, but only this part is kept.
    const std::uint64_t needed = (record_count_ + 7) / 8;
    if ((*found)->size() < needed) return err("invalid cluster bitmap: MFT bitmap is shorter than the table");
    if ((*found)->resident) {
        bitmap_.assign((*found)->value.begin(), (*found)->value.begin() + static_cast<std::ptrdiff_t>(needed));
        return {};
    }
    const Stream& s = (*found)->stream;
    if (!covers(s)) return bad_run("MFT bitmap runs end before its data");
    bitmap_.resize(needed);
    return s.read(*source_, 0, bitmap_);
}

bool NtfsVolume::in_bitmap(std::uint64_t record) const {
    if (record >= record_count_ || record / 8 >= bitmap_.size()) return false;
    // Bits count from the lowest of each byte, so record 30 is bit 6 of byte 3.
    return (bitmap_[record / 8] >> (record % 8)) & 1;
}

Status NtfsVolume::read_raw_records(std::uint64_t first, std::uint64_t count, std::vector<std::uint8_t>& out) {
    // Written as a subtraction because first + count could wrap around and slip past the limit.
    if (first > record_count_ || count > record_count_ - first) return err("io error: record range past the table");
    out.resize(count * boot_.record_size);
    return mft_.read(*source_, first * boot_.record_size, out);
}

// Maps a record to its byte on the device. With 1024-byte records and 4096-byte clusters, record
// 26 starts at table offset 26624, which is VCN 6 plus 2048 bytes; a run from VCN 4 at LCN 100
// puts it in cluster 102, at byte 419840.
Result<std::uint64_t> NtfsVolume::device_position(std::uint64_t number) const {
    if (number >= record_count_) return err(std::string("io error: record past the table"));
    const std::uint64_t offset = number * boot_.record_size;
    const std::uint64_t vcn = offset / boot_.cluster_size;
    for (const auto& r : mft_.runs)
        if (vcn >= r.vcn && vcn < r.vcn + r.length && r.lcn)
            return (*r.lcn + (vcn - r.vcn)) * boot_.cluster_size + offset % boot_.cluster_size;
    return err(std::string("io error: record is not mapped"));
}

Result<RecordCopy> NtfsVolume::read_record(std::uint64_t number) {
    RecordCopy r;
    if (auto s = read_raw_records(number, 1, r.bytes); !s) return err(std::move(s).error());
    // A damaged record is no error here: the call succeeds with `valid` false, and the caller
    // decides. Only a bad range or a failed read gives an error.
    r.valid = read_record_view(r.bytes, number, r.view);
    return r;
}

// Has three outcomes: an error for damage or a failed read, an empty optional when the record has
// no such attribute, and otherwise the content, with the runs of all its extents joined.
Result<std::optional<AttributeContent>> NtfsVolume::find_attribute(std::uint64_t record, std::uint32_t type,
                                                                   std::string_view name) {
    auto base = read_record(record);
    if (!base) return err(std::move(base).error());
    const std::uint64_t position = record * boot_.record_size;
    if (!base->valid || !base->view.in_use() || base->view.base_reference != 0) return err(bad_record_text(position));
    const std::uint64_t base_ref = make_reference(record, base->view.sequence);

    // Extents of the attribute: (record copy index or base, attribute) in lowest-VCN order.
    std::vector<RecordCopy> extension_records;
    std::vector<std::pair<int, const Attribute*>> extents;
    const Attribute* list = nullptr;
    for (const auto& a : base->view.attributes) {
        if (a.type == kAttributeList && !list) list = &a;
        if (a.type == type && name_is(a.name, name)) extents.emplace_back(-1, &a);
    }
    if (list) {
        AttributeContent lc;
        if (list->non_resident) {
            auto ls = stream_of_extent(*list, boot_);
            if (!ls) return err(std::move(ls).error());
            lc.resident = false;
            lc.stream = std::move(ls).value();
        } else {
            lc.value.assign(list->value.begin(), list->value.end());
        }
        // The list is wrapped as ordinary attribute content, so resident and non-resident lists
        // share one reader and one size limit.
        auto bytes = read_attribute_value(*this, lc, kMaxAttributeList);
        if (!bytes) return err(std::move(bytes).error());
        auto entries = parse_attribute_list(*bytes);
        if (!entries) return err(bad_record_text(position));
        // The list names the attributes kept in the base record too, so the matches gathered above
        // are dropped; otherwise those extents would appear twice.
        extents.clear();
        extension_records.reserve(entries->size());
        for (const auto& e : *entries) {
            if (e.type != type || !name_is(e.name, name)) continue;
            const std::uint64_t number = record_number_of(e.reference);
            if (number == record) {
                const Attribute* a = attribute_with_id(base->view, type, e.id);
                if (!a) return err(bad_record_text(position));
                extents.emplace_back(-1, a);
                continue;
            }
            if (number >= record_count_) return err(bad_record_text(position));
            auto ext = read_record(number);
            if (!ext) return err(std::move(ext).error());
            // An extension must be in use, carry the sequence the list expects and point back to
            // this very base record, or its extents could belong to another file.
            if (!ext->valid || !ext->view.in_use() || ext->view.sequence != sequence_of(e.reference) ||
                ext->view.base_reference != base_ref)
                return err(bad_record_text(number * boot_.record_size));
            // The copy is stored before an attribute is looked up in it, since the pointers in
            // `extents` need the record to live until the function ends.
            extension_records.push_back(std::move(ext).value());
            const Attribute* a = attribute_with_id(extension_records.back().view, type, e.id);
            if (!a || !same_name(a->name, e.name)) return err(bad_record_text(number * boot_.record_size));
            extents.emplace_back(static_cast<int>(extension_records.size() - 1), a);
        }
    }
    if (extents.empty()) return std::optional<AttributeContent>{};

    AttributeContent out;
    const Attribute* head = extents.front().second;
    if (!head->non_resident) {
        // A resident value is copied out, because its span points into the record buffer, which is
        // gone after the return.
        out.value.assign(head->value.begin(), head->value.end());
        return std::optional<AttributeContent>(std::move(out));
    }
    std::stable_sort(extents.begin(), extents.end(),
                     [](const auto& a, const auto& b) { return a.second->lowest_vcn < b.second->lowest_vcn; });
    // The sort may have put another extent in front, so the head is taken again; it has to start
    // at VCN 0, as the stream's sizes come from it.
    head = extents.front().second;
    if (!head->non_resident || head->lowest_vcn != 0) return err(bad_record_text(position));
    auto stream = stream_of_extent(*head, boot_);
    if (!stream) return err(std::move(stream).error());
    out.resident = false;
    out.stream = std::move(stream).value();
    for (std::size_t i = 1; i < extents.size(); ++i) {
        const Attribute* a = extents[i].second;
        if (!a->non_resident) return err(bad_record_text(position));
        auto more = stream_of_extent(*a, boot_);
        if (!more) return err(std::move(more).error());
        // Only the runs of a later extent are used; the sizes stay those of the head.
        if (auto s = append_extent(out.stream.runs, std::move(more->runs)); !s) return err(std::move(s).error());
    }
    // A gap at the end is reported here, so a stream returned from this function has runs for all
    // of its data.
    if (!covers(out.stream)) return bad_run("runs end before the data");
    return std::optional<AttributeContent>(std::move(out));
}

// Reads a whole value into memory. The limit is compared with the recorded size before anything is
// allocated, and a resident value is returned without touching the device.
Result<std::vector<std::uint8_t>> read_attribute_value(NtfsVolume& volume, const AttributeContent& content,
                                                       std::uint64_t limit) {
    if (content.size() > limit) return err(std::string("invalid NTFS data run: attribute larger than expected"));
    if (content.resident) return content.value;
    std::vector<std::uint8_t> out(content.stream.data_size);
    if (!covers(content.stream)) return err(std::string("invalid NTFS data run: runs end before the data"));
    if (auto s = content.stream.read(volume.source(), 0, out); !s) return err(std::move(s).error());
    return out;
}

}  // namespace kestil::fast_index
