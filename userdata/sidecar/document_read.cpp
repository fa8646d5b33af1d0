// The sidecar pass: the strict cursor walks three levels (the root, "files", an entry) and the
// members of an entry. Plain members are read where they stand; an edit, a face scan or an
// automatic-tag record is built as a bounded tree from its place in the text and decoded; everything
// else is checked and skipped without being held.
#include "userdata/sidecar/document_read.h"

#include <algorithm>
#include <unordered_set>

#include "common/json/bounded_json_builder.h"
#include "common/json/strict_json_cursor.h"
#include "userdata/sidecar/entry_order.h"
#include "userdata/sidecar/file_io.h"
#include "userdata/sidecar/format.h"
#include "userdata/sidecar/limits.h"

namespace kestil::sidecar {

using nlohmann::json;

namespace {

// What a member of an entry is to the reader.
enum class Member : std::uint8_t { rating, star, rotate, tags, excluded, edit, face_scan, auto_tags, skip };

bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// Raw annotations of the entry being read; turned into its state when the entry closes.
struct EntryDraft {
    // Held until the entry closes because rating wins over star whichever comes first in the text;
    // a member absent or of another type stays none.
    std::optional<std::uint64_t> rating;
    std::optional<bool> star;
    std::optional<std::uint64_t> rotate;
};

// Unwinds the walk once a count passes its bound; the refusal itself is kept by the reader.
constexpr const char* kRefused = "refused";

class DocumentReader {
public:
    DocumentReader(std::string_view text, ReadParts parts) : c_(text, sidecar_json_style()), parts_(parts) {
        // Reserved, not touched: the pages are only used as entries arrive, and the vectors never
        // move (with a second copy alive) while they grow.
        const std::size_t room = std::min(kMaxFilesPerSidecar + 1, text.size() / 16 + 16);
        // A text of 1,600 bytes reserves 116 places. The upper bound has one place more than the
        // limit because finish_entry adds an entry before it compares the count.
        read_.states.reserve(room);
        read_.facts.reserve(room);
    }

    Status document() {
        // A root of another type is still walked to its end, so broken text gives an error while
        // sound text gives a result with root_is_object false.
        Status walked = c_.peek() == '{' ? root() : c_.skip_value();
        if (!walked) return walked;
        if (c_.peek()) return err(c_.peek_error("trailing characters"));
        return {};
    }

    SidecarRead& read() { return read_; }
    std::optional<SidecarError>& refusal() { return refusal_; }
    bool too_deep() const { return c_.exceeded_depth(); }

private:
    Status root() {
        read_.root_is_object = true;
        return c_.read_members([&](std::string key) { return key == "files" ? files() : c_.skip_value(); });
    }

    Status files() {
        // A repeated member keeps its last value.
        read_.has_files = true;
        // Drops the entries of an earlier files member, but not the running totals: what was read
        // from it still counts towards the bounds.
        read_.states.clear();
        read_.facts.clear();
        read_.files_is_object = c_.peek() == '{';
        if (!read_.files_is_object) return c_.skip_value();
        return c_.read_members([&](std::string name) { return entry(std::move(name)); });
    }

    Status entry(std::string name) {
        // finish_entry moved the last entry out of these, so they are made new before anything is
        // read into them.
        state_ = SidecarFileState{};
        facts_ = EntryFacts{};
        draft_ = EntryDraft{};
        state_.file_name = std::move(name);
        facts_.is_object = c_.peek() == '{';
        Status walked = facts_.is_object ? c_.read_members([&](std::string key) { return member(key); })
                                         : c_.skip_value();
        if (!walked) return walked;
        return finish_entry();
    }

    // The parts asked for decide here: a known member whose part is off is treated like an unknown
    // one, so its value is checked for syntax but neither decoded nor counted.
    Member member_kind(std::string_view k) const {
        if (parts_.file_states) {
            if (k == "rating") return Member::rating;
            if (k == "star") return Member::star;
            if (k == "rotate") return Member::rotate;
            if (k == "tags") return Member::tags;
            if (k == "edit") return Member::edit;
        }
        if (parts_.excluded && k == "library_excluded") return Member::excluded;
        if (parts_.face_scans && k == "face_scan") return Member::face_scan;
        if (parts_.auto_tags && k == "auto_tags") return Member::auto_tags;
        return Member::skip;
    }

    // Each member reads its value; a repeated member keeps its last value.
    Status member(std::string_view key) {
        switch (member_kind(key)) {
            case Member::rating: return take(non_negative_integer(), draft_.rating);
            case Member::rotate: return take(non_negative_integer(), draft_.rotate);
            case Member::star: return take(boolean(), draft_.star);
            case Member::excluded: {
                std::optional<bool> v;
                if (auto r = take(boolean(), v); !r) return r;
                facts_.excluded = v.value_or(false);
                return {};
            }
            case Member::tags: return tags();
            case Member::edit: return edit();
            case Member::face_scan: return face_scan();
            case Member::auto_tags: return auto_tags();
            case Member::skip: break;
        }
        return c_.skip_value();
    }

    // Stores none as well as a value, so a later copy of the wrong type clears an earlier one:
    // rating 3 followed by rating "x" leaves no rating.
    template <class T>
    static Status take(Result<std::optional<T>> r, std::optional<T>& into) {
        if (!r) return err(std::move(r).error());
        into = *r;
        return {};
    }

    // A non-negative JSON integer, as json::parse holds one (an integer beyond 64 bits counts as a
    // float); any other value gives none.
    Result<std::optional<std::uint64_t>> non_negative_integer() {
        auto next = c_.peek();
        if (!next || !starts_number(*next)) {
            if (auto r = c_.skip_value(); !r) return err(std::move(r).error());
            return std::optional<std::uint64_t>{};
        }
        auto n = c_.read_number();
        if (!n) return err(std::move(n).error());
        if (auto* u = std::get_if<std::uint64_t>(&*n)) return std::optional<std::uint64_t>(*u);
        // Integers arrive in either of two types, so both are tried; a number held as neither,
        // such as 2.5, gives none.
        if (auto* i = std::get_if<std::int64_t>(&*n); i && *i >= 0) return std::optional<std::uint64_t>(*i);
        return std::optional<std::uint64_t>{};
    }

    // true or false; any other value gives none.
    Result<std::optional<bool>> boolean() {
        auto next = c_.peek();
        if (next == 't' || next == 'f') {
            const bool v = *next == 't';
            if (auto r = c_.read_literal(v ? "true" : "false"); !r) return err(std::move(r).error());
            return std::optional<bool>(v);
        }
        if (auto r = c_.skip_value(); !r) return err(std::move(r).error());
        return std::optional<bool>{};
    }

    // The string elements of an array, in order; any other value gives no tags.
    Status tags() {
        // Cleared before the type is known, so a repeated tags member that is not an array leaves
        // the entry without tags.
        state_.tags.clear();
        facts_.tag_count = 0;
        if (c_.peek() != '[') return c_.skip_value();
        return c_.read_elements([&]() -> Status {
            if (c_.peek() != '"') return c_.skip_value();
            auto tag = c_.read_string();
            if (!tag) return err(std::move(tag).error());
            ++facts_.tag_count;
            // Beyond the bound the import refuses the entry; only the count is needed for its message.
            if (state_.tags.size() <= kMaxTagsPerFile) state_.tags.push_back(std::move(tag).value());
            return {};
        });
    }

    // The value at the cursor as a tree of at most `max_bytes`, or why it was not built.
    Result<Result<json>> tree(std::uint64_t max_bytes) {
        // Two layers of failure: the outer one means the text is broken and ends the walk, the
        // inner one means only that the tree would pass max_bytes, so the caller notes it and the
        // walk goes on.
        auto read = read_json_bounded(c_, max_bytes);
        if (!read) return err(std::move(read).error());
        if (read->value) return Result<json>(std::move(*read->value));
        return Result<json>(err(json_cost::over_limit_text(max_bytes)));
    }

    // Only a non-empty object is an edit; anything else gives none.
    Status edit() {
        state_.edit.reset();
        // Goes to the pointer directly, since records() would allocate a record for an entry that
        // has none.
        if (facts_.records) facts_.records->edit_refused.reset();
        if (c_.peek() != '{') return c_.skip_value();
        auto value = tree(kMaxEditTreeBytes);
        if (!value) return err(std::move(value).error());
        if (!*value) {
            // An edit too large costs the entry only its edit; the reason is kept for
            // refused_edits_of.
            records().edit_refused = value->error();
        } else if (!(*value)->empty()) {
            if (auto text = write_compact_json(**value)) state_.edit = std::move(text).value();
        }
        return {};
    }

    Status face_scan() {
        auto value = tree(kMaxRecordTreeBytes);
        if (!value) return err(std::move(value).error());
        // An oversized tree and a failed decoding end up as the same kind of stored error;
        // take_face_scans reports it, so readers that want other parts are not stopped by it.
        auto scan = *value ? decode_face_scan(**value) : Result<FaceScan>(err(value->error()));
        // Counted before the move empties the scan. False means the refusal is already set, so
        // only the unwinding is left to do.
        if (scan && !count_faces(*scan)) return err(kRefused);
        records().face_scan = std::move(scan);
        return {};
    }

    Status auto_tags() {
        auto value = tree(kMaxRecordTreeBytes);
        if (!value) return err(std::move(value).error());
        auto tags = *value ? decode_auto_tag_snapshot(**value) : Result<AutoTagSnapshot>(err(value->error()));
        if (tags) {
            auto_tag_total_ += tags->tags.size();
            if (auto_tag_total_ > kMaxAutoTagsPerSidecar)
                return refuse(keyed_error("sidecar.invalid_auto_tag_data",
                                          count_beyond(auto_tag_total_, kMaxAutoTagsPerSidecar, "tags")));
        }
        records().auto_tags = std::move(tags);
        return {};
    }

    EntryRecords& records() {
        if (!facts_.records) facts_.records = std::make_unique<EntryRecords>();
        return *facts_.records;
    }

    // Adds one scan to the totals of the whole sidecar and compares them afterwards. Persons are
    // counted by distinct key: three faces with keys a, a and b add three faces and at most two
    // persons.
    bool count_faces(const FaceScan& scan) {
        face_total_ += scan.faces.size();
        for (const auto& face : scan.faces) {
            embedding_total_ += face.embedding.size();
            // A record holds at most kMaxFacesPerFile faces, so the set stays bounded too.
            if (face.person_key) persons_.insert(*face.person_key);
        }
        const auto refuse_faces = [&](std::size_t n, std::size_t max, const char* what) {
            return refuse(keyed_error("sidecar.invalid_face_data", count_beyond(n, max, what))).ok();
        };
        if (face_total_ > kMaxFacesPerSidecar) return refuse_faces(face_total_, kMaxFacesPerSidecar, "faces");
        if (persons_.size() > kMaxPersonsPerSidecar)
            return refuse_faces(persons_.size(), kMaxPersonsPerSidecar, "persons");
        if (embedding_total_ > kMaxEmbeddingValuesPerSidecar)
            return refuse_faces(embedding_total_, kMaxEmbeddingValuesPerSidecar, "embedding numbers");
        return true;
    }

    Status finish_entry() {
        SidecarFileState& state = state_;
        // A rating is capped, so 9 becomes 5. Star is used only without a rating: rating 0 with
        // star true stays 0, and star alone gives 1.
        if (draft_.rating)
            state.rating = static_cast<std::uint8_t>(std::min<std::uint64_t>(*draft_.rating, 5));
        else if (draft_.star)
            state.rating = *draft_.star ? 1 : 0;
        // Derived anew, so that star and rating cannot disagree.
        state.star = state.rating > 0;
        // Rounds down to a quarter turn within one full turn: 450 gives 90, 135 gives 90 and 359
        // gives 270. Reduced before the cast, since the raw value may not fit 16 bits.
        if (draft_.rotate) state.rotate = static_cast<std::uint16_t>((*draft_.rotate % 360) / 90 * 90);
        // Read before the state is moved away. It adds the tags kept, not tag_count, so one entry
        // adds at most kMaxTagsPerFile + 1.
        tag_total_ += state.tags.size();
        // Both lists grow together, also for an entry that is no object: a shared index ties a
        // state to its facts, and settle drops such entries later.
        read_.states.push_back(std::move(state_));
        read_.facts.push_back(std::move(facts_));
        if (read_.states.size() > kMaxFilesPerSidecar)
            return refuse(keyed_error("sidecar.too_many_values",
                                      count_beyond(read_.states.size(), kMaxFilesPerSidecar, "files")));
        if (tag_total_ > kMaxTagsPerSidecar)
            return refuse(keyed_error("sidecar.too_many_values", count_beyond(tag_total_, kMaxTagsPerSidecar, "tags")));
        return {};
    }

    // The short text only unwinds the cursor; read_sidecar_document looks for the stored error
    // first and returns that.
    Status refuse(SidecarError error) {
        refusal_ = std::move(error);
        return err(kRefused);
    }

    StrictJsonCursor c_;
    const ReadParts parts_;
    SidecarRead read_;
    std::optional<SidecarError> refusal_;

    SidecarFileState state_;
    EntryFacts facts_;
    EntryDraft draft_;

    std::size_t tag_total_ = 0, auto_tag_total_ = 0, face_total_ = 0, embedding_total_ = 0;
    std::unordered_set<std::string> persons_;
};

// In entry order, objects only.
void settle(SidecarRead& read) {
    // Worked out while the names are still in place, then applied to both lists alike, so that the
    // indexes keep matching.
    const auto order = entry_order(read.states.size(), [&](std::size_t i) -> const std::string& {
        return read.states[i].file_name;
    });
    apply_entry_order(read.states, order);
    apply_entry_order(read.facts, order);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < read.states.size(); ++i) {
        // Dropped only after repeated names are settled: an object for a.jpg followed by a.jpg
        // with the value 1 leaves no entry, not the older object.
        if (!read.facts[i].is_object) continue;
        if (kept != i) {
            read.states[kept] = std::move(read.states[i]);
            read.facts[kept] = std::move(read.facts[i]);
        }
        ++kept;
    }
    read.states.resize(kept);
    read.facts.resize(kept);
}

}  // namespace

SidecarResult<SidecarRead> read_sidecar_document(std::string_view text, ReadParts parts) {
    DocumentReader reader(text, parts);
    if (auto walked = reader.document(); !walked) {
        // The order matters: a refusal also arrives as a failed walk, and would otherwise be
        // reported as corrupt JSON with the bare unwinding text as cause.
        if (reader.refusal()) return err(std::move(*reader.refusal()));
        if (reader.too_deep()) return err(too_deep_error());
        return err(keyed_error("sidecar.corrupt_json", walked.error()));
    }
    SidecarRead read = std::move(reader.read());
    settle(read);
    return read;
}

namespace {

// Star needs no test of its own, since it is true only with a rating above 0.
bool has_annotations(const SidecarFileState& s) { return s.rating != 0 || !s.tags.empty() || s.rotate != 0 || s.edit; }

// The member pointer picks the kind of record. Records are moved out as the loop runs, so each
// kind can be taken once, and after an error the ones before it are gone from the document.
template <class Record>
SidecarResult<std::vector<std::pair<std::string, Record>>> take_records(
    SidecarRead& read, std::optional<Result<Record>> EntryRecords::*member, const char* error_key) {
    std::vector<std::pair<std::string, Record>> out;
    for (std::size_t i = 0; i < read.facts.size(); ++i) {
        const auto& records = read.facts[i].records;
        if (!records || !(records.get()->*member)) continue;
        auto& record = *(records.get()->*member);
        if (!record) return err(keyed_error(error_key, record.error()));
        out.emplace_back(read.states[i].file_name, std::move(record).value());
    }
    return out;
}

}  // namespace

std::vector<SidecarFileState> take_file_states(SidecarRead& read) {
    std::vector<SidecarFileState> out = std::move(read.states);
    // Facts go too, so the two lists stay the same length; the other readers would find no entries
    // after this.
    read.states.clear();
    read.facts.clear();
    std::erase_if(out, [](const SidecarFileState& s) { return !has_annotations(s); });
    return out;
}

SidecarResult<NamedFaceScans> take_face_scans(SidecarRead& read) {
    return take_records(read, &EntryRecords::face_scan, "sidecar.invalid_face_data");
}

SidecarResult<NamedAutoTags> take_auto_tags(SidecarRead& read) {
    return take_records(read, &EntryRecords::auto_tags, "sidecar.invalid_auto_tag_data");
}

std::vector<std::pair<std::string, std::string>> refused_edits_of(const SidecarRead& read) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < read.facts.size(); ++i)
        if (read.facts[i].records && read.facts[i].records->edit_refused)
            out.emplace_back(read.states[i].file_name, *read.facts[i].records->edit_refused);
    return out;
}

// Holds names only if the document was read with the excluded part; without it the flag stays
// false.
ExcludedFiles excluded_files_of(const SidecarRead& read) {
    ExcludedFiles out;
    for (std::size_t i = 0; i < read.facts.size(); ++i)
        if (read.facts[i].excluded) out.insert(read.states[i].file_name);
    return out;
}

}  // namespace kestil::sidecar
