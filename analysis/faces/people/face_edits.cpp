// What the user decides about faces and persons: assign, ignore, rename, name a face as a new
// person. Each keeps the stored centroids of the persons it touches exact.
#include "analysis/faces/people/face_store.h"
#include "analysis/faces/people/person_key.h"
#include "common/utf8.h"
#include "common/white_space.h"
#include "library/i18n.h"
#include "library/store/faces/embedding_blob.h"

namespace kestil::people {

namespace sql = store::faces::sql;
using store::faces::no_rows_error;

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
    return db::SqliteError{SQLITE_TOOBIG,
                           i18n::tr("face.person_name_too_long", {{"max", std::to_string(kMaxPersonNameChars)}})};
}

db::SqlStatus FaceStore::assign_face_to_person(std::int64_t face_id, std::optional<std::int64_t> person_id) {
    db::Transaction tx(connection());
    if (auto b = tx.begin(); !b) return b;
    auto old = person_of_face(face_id);
    if (!old) return err(old.error());
    auto r = run(sql::set_face_person(), [&](db::Statement& st) { st.bind(1, face_id).bind(2, person_id); });
    if (!r) return r;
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
    auto person = person_of_face(face_id);
    if (!person) return err(person.error());
    auto r = run(sql::set_face_ignored(), [&](db::Statement& st) { st.bind(1, face_id).bind(2, ignored ? 1 : 0); });
    if (!r) return r;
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
    auto r = run(sql::rename_person(), [&](db::Statement& st) { st.bind(1, person_id).bind(2, stored); });
    if (!r) return r;
    // An unnamed person's centroid may have drifted through faces folded in one by one; as a named
    // person it is a reference for suggestions, so it is made exact.
    if (auto c = recompute_centroid(person_id); !c) return err(c.error());
    return tx.commit();
}

db::SqlStatus FaceStore::name_face_as_new_person(std::int64_t face_id, std::string_view name) {
    const std::string_view trimmed = trim_white_space(name);
    if (trimmed.empty()) return err(db::SqliteError{SQLITE_MISUSE, kEmptyNameText});
    if (person_name_too_long(trimmed)) return err(person_name_too_long_error());
    db::Transaction tx(connection());
    if (auto b = tx.begin(); !b) return b;
    std::vector<std::uint8_t> blob;
    {
        auto st = use(sql::face_embedding());
        if (!st) return err(st.error());
        (*st)->bind(1, face_id);
        auto step = (*st)->step();
        if (!step) return err(step.error());
        if (*step != db::Step::Row) return err(no_rows_error());
        blob = (*st)->column_blob(0);
    }
    auto former = person_of_face(face_id);
    if (!former) return err(former.error());
    auto key = new_person_key();
    if (!key) return err(db::SqliteError{SQLITE_ERROR, "could not make a person key: " + key.error()});
    auto person_id = insert_person(*key, trimmed);
    if (!person_id) return err(person_id.error());
    auto r = run(sql::set_face_person(), [&](db::Statement& st) { st.bind(1, face_id).bind(2, *person_id); });
    if (!r) return r;
    // The face's embedding is the new centroid byte for byte.
    r = run(sql::insert_first_centroid(),
            [&](db::Statement& st) { st.bind(1, *person_id).bind_blob(2, blob.data(), blob.size()); });
    if (!r) return r;
    if (*former) {
        if (auto c = recompute_centroid(**former); !c) return err(c.error());
    }
    return tx.commit();
}

}  // namespace kestil::people
