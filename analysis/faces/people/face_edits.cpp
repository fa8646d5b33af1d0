// What the user decides about faces and persons: assign, ignore, rename, name a face as a new
// person. Each keeps the stored centroids of the persons it touches exact.
#include "analysis/faces/people/face_store.h"
#include "analysis/faces/people/person_key.h"
#include "common/i18n.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "library/store/store_errors.h"

namespace kestil::people {

namespace {

constexpr const char* kEmptyNameText = "Invalid parameter name: name must not be empty";

}  // namespace

bool person_name_too_long(std::string_view name) {
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < name.size() && chars <= kMaxPersonNameChars; ++chars)
        (void)next_code_point(name, pos);
    return chars > kMaxPersonNameChars;
}

db::SqliteError person_name_too_long_error() {
    return store::too_big_error(i18n::tr("face.person_name_too_long", {{"max", std::to_string(kMaxPersonNameChars)}}));
}

db::SqlStatus FaceStore::assign_face_to_person(std::int64_t face_id, std::optional<std::int64_t> person_id) {
    db::Transaction tx(connection());
    if (auto b = tx.begin(); !b) return b;
    auto old = tables_.person_of_face(face_id);
    if (!old) return err(old.error());
    if (auto r = tables_.set_face_person(face_id, person_id); !r) return r;
    if (*old) {
        if (auto c = recompute_centroid(**old); !c) return err(c.error());
    }
    if (person_id) {
        if (auto c = recompute_centroid(*person_id); !c) return err(c.error());
    }
    return tx.commit();
}

db::SqlStatus FaceStore::set_face_ignored(std::int64_t face_id, bool ignored) {
    db::Transaction tx(connection());
    if (auto b = tx.begin(); !b) return b;
    auto person = tables_.person_of_face(face_id);
    if (!person) return err(person.error());
    if (auto r = tables_.set_face_ignored(face_id, ignored); !r) return r;
    if (*person) {
        if (auto c = recompute_centroid(**person); !c) return err(c.error());
    }
    return tx.commit();
}

db::SqlStatus FaceStore::rename_person(std::int64_t person_id, std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    if (person_name_too_long(trimmed)) return err(person_name_too_long_error());
    const std::optional<std::string_view> stored =
        trimmed.empty() ? std::nullopt : std::optional<std::string_view>(trimmed);
    db::Transaction tx(connection());
    if (auto b = tx.begin(); !b) return b;
    if (auto r = tables_.rename_person(person_id, stored); !r) return r;
    // An unnamed person's centroid may have drifted through faces folded in one by one; as a named
    // person it is a reference for suggestions, so it is made exact.
    if (auto c = recompute_centroid(person_id); !c) return err(c.error());
    return tx.commit();
}

db::SqlStatus FaceStore::name_face_as_new_person(std::int64_t face_id, std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    if (trimmed.empty()) return err(store::refused_input_error(kEmptyNameText));
    if (person_name_too_long(trimmed)) return err(person_name_too_long_error());
    db::Transaction tx(connection());
    if (auto b = tx.begin(); !b) return b;
    auto blob = tables_.face_embedding_blob(face_id);
    if (!blob) return err(blob.error());
    auto former = tables_.person_of_face(face_id);
    if (!former) return err(former.error());
    auto key = new_person_key();
    if (!key) return err(store::operation_error("could not make a person key: " + key.error()));
    auto person_id = tables_.insert_person(*key, trimmed);
    if (!person_id) return err(person_id.error());
    if (auto r = tables_.set_face_person(face_id, *person_id); !r) return r;
    // The face's embedding is the new centroid byte for byte.
    if (auto r = tables_.insert_first_centroid(*person_id, *blob); !r) return r;
    if (*former) {
        if (auto c = recompute_centroid(**former); !c) return err(c.error());
    }
    return tx.commit();
}

}  // namespace kestil::people
