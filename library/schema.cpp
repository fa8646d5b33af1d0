/*
 * Defines the tables, indexes and triggers of two SQLite databases as ordered lists of SQL steps,
 * and opens each database by passing its path and its list to open_with_migrations. The library
 * list holds the lasting facts about folders, media, tags, edits and faces, while the cache list
 * holds image data and decoding failures under the same media and face ids. Within a list the
 * order matters, because later steps alter or refer to tables that earlier ones create. Both lists
 * are built once, on first use, and then shared by reference.
 */
#include "library/schema.h"

namespace kestil::db {

// Steps are append-only: a released step never changes, new schema comes as a new step.
const MigrationList& library_migrations() {
    // A step is known by its place in the list, so new ones go at the end. Two literals without a
    // comma between them would merge into one step and shift the rest. A NOT NULL column added to
    // an existing table needs a non-null default, or SQLite refuses the ALTER; that is why star,
    // rotate, managed, policy and rating have one. Columns added as nullable, such as mtime_ns,
    // read NULL in older rows. Step 13 needs star from step 3: a row with star 1 gets rating 1,
    // and one with star 0 keeps the default 0.
    static const MigrationList steps = {
        // 1
        R"sql(CREATE TABLE folder(
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    sort_key TEXT NOT NULL
);
CREATE TABLE media(
    id INTEGER PRIMARY KEY,
    folder_id INTEGER NOT NULL REFERENCES folder(id),
    filename TEXT NOT NULL,
    kind INTEGER NOT NULL,
    size INTEGER NOT NULL,
    mtime INTEGER NOT NULL,
    file_id INTEGER,
    width INTEGER NOT NULL,
    height INTEGER NOT NULL,
    taken_at INTEGER,
    tz_offset_min INTEGER,
    lat REAL,
    lon REAL,
    color INTEGER,
    duration_ms INTEGER,
    camera TEXT,
    UNIQUE (folder_id, filename)
);
CREATE INDEX media_folder_taken ON media(folder_id, taken_at);
CREATE INDEX media_taken ON media(taken_at);)sql",
        // 2
        R"sql(CREATE TABLE root(
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE
);)sql",
        // 3
        R"sql(ALTER TABLE media ADD COLUMN star INTEGER NOT NULL DEFAULT 0;
ALTER TABLE folder ADD COLUMN sidecar_mtime INTEGER;)sql",
        // 4
        R"sql(CREATE TABLE tag(
    media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    PRIMARY KEY (media_id, name)
) WITHOUT ROWID;
CREATE INDEX tag_name ON tag(name);)sql",
        // 5
        R"sql(ALTER TABLE media ADD COLUMN rotate INTEGER NOT NULL DEFAULT 0;)sql",
        // 6
        R"sql(ALTER TABLE media ADD COLUMN edit TEXT;)sql",
        // 7
        R"sql(CREATE TABLE edit_history(
    media_id INTEGER PRIMARY KEY REFERENCES media(id) ON DELETE CASCADE,
    cur TEXT,
    past TEXT NOT NULL,
    future TEXT NOT NULL
);)sql",
        // 8
        R"sql(ALTER TABLE folder ADD COLUMN managed INTEGER NOT NULL DEFAULT 1;
ALTER TABLE root ADD COLUMN policy INTEGER NOT NULL DEFAULT 2;)sql",
        // 9
        R"sql(ALTER TABLE media ADD COLUMN mtime_ns INTEGER;
ALTER TABLE media ADD COLUMN duplicate_of INTEGER REFERENCES media(id) ON DELETE SET NULL;
CREATE INDEX media_duplicate_of ON media(duplicate_of);)sql",
        // 10
        R"sql(CREATE TABLE person(
    id INTEGER PRIMARY KEY,
    person_key TEXT NOT NULL UNIQUE,
    name TEXT
);
CREATE TABLE face(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
    person_id INTEGER REFERENCES person(id) ON DELETE SET NULL,
    suggested_person_id INTEGER REFERENCES person(id) ON DELETE SET NULL,
    x REAL NOT NULL,
    y REAL NOT NULL,
    w REAL NOT NULL,
    h REAL NOT NULL,
    embedding BLOB NOT NULL,
    ignored INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX face_media ON face(media_id);
CREATE INDEX face_person ON face(person_id);
CREATE TABLE person_embedding(
    person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
    embedding BLOB NOT NULL,
    sample_count INTEGER NOT NULL
);
CREATE TABLE face_scan(
    media_id INTEGER PRIMARY KEY REFERENCES media(id) ON DELETE CASCADE,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    detected INTEGER NOT NULL,
    model_rev INTEGER NOT NULL
);)sql",
        // 11
        R"sql(CREATE TABLE face_scan_error(
    media_id INTEGER PRIMARY KEY REFERENCES media(id) ON DELETE CASCADE,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    message TEXT NOT NULL
);)sql",
        // 12
        R"sql(CREATE TABLE auto_tag_scan(
    media_id INTEGER PRIMARY KEY REFERENCES media(id) ON DELETE CASCADE,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    model_key TEXT NOT NULL,
    vocab_rev INTEGER NOT NULL,
    state TEXT NOT NULL CHECK (state IN ('complete', 'error')),
    error TEXT,
    embedding BLOB,
    CHECK ((state = 'complete' AND error IS NULL) OR state = 'error')
);
CREATE INDEX auto_tag_scan_key ON auto_tag_scan(model_key, vocab_rev, size, mtime_ns);
CREATE TABLE auto_tag(
    media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,
    concept_id TEXT NOT NULL,
    score REAL NOT NULL,
    status TEXT NOT NULL DEFAULT 'suggested' CHECK (status IN ('suggested', 'accepted', 'rejected')),
    PRIMARY KEY (media_id, concept_id)
) WITHOUT ROWID;
CREATE INDEX auto_tag_concept ON auto_tag(concept_id, status, media_id);)sql",
        // 13
        R"sql(ALTER TABLE media ADD COLUMN rating INTEGER NOT NULL DEFAULT 0 CHECK (rating BETWEEN 0 AND 5);
UPDATE media SET rating = 1 WHERE star != 0;)sql",
        // 14: persons whose stored centroid may no longer match their eligible faces, marked by every
        // change outside the face store that can alter them (a photo removed or changed, a folder no
        // longer managed, a duplicate link or the user work that makes a duplicate count). The face
        // store clears a mark when it recomputes the person; until then readers use the live mean.
        R"sql(CREATE TABLE person_centroid_stale(
    person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE
);
CREATE TRIGGER media_faces_changed AFTER UPDATE OF size, mtime, mtime_ns, folder_id, duplicate_of, star, rotate, edit
ON media
WHEN OLD.size IS NOT NEW.size OR OLD.mtime IS NOT NEW.mtime OR OLD.mtime_ns IS NOT NEW.mtime_ns
  OR OLD.folder_id IS NOT NEW.folder_id OR OLD.duplicate_of IS NOT NEW.duplicate_of
  OR (NEW.duplicate_of IS NOT NULL AND ((OLD.star != 0) != (NEW.star != 0) OR (OLD.rotate != 0) != (NEW.rotate != 0)
      OR (OLD.edit IS NULL) != (NEW.edit IS NULL)))
BEGIN
  INSERT OR IGNORE INTO person_centroid_stale(person_id)
    SELECT DISTINCT person_id FROM face WHERE media_id = NEW.id AND person_id IS NOT NULL;
END;
CREATE TRIGGER media_faces_removed BEFORE DELETE ON media
BEGIN
  INSERT OR IGNORE INTO person_centroid_stale(person_id)
    SELECT DISTINCT person_id FROM face WHERE media_id = OLD.id AND person_id IS NOT NULL;
END;
CREATE TRIGGER folder_faces_managed AFTER UPDATE OF managed ON folder
WHEN OLD.managed IS NOT NEW.managed
BEGIN
  INSERT OR IGNORE INTO person_centroid_stale(person_id)
    SELECT DISTINCT f.person_id FROM media m JOIN face f ON f.media_id = m.id
    WHERE m.folder_id = NEW.id AND f.person_id IS NOT NULL;
END;
CREATE TRIGGER tag_added_to_duplicate AFTER INSERT ON tag
WHEN (SELECT duplicate_of FROM media WHERE id = NEW.media_id) IS NOT NULL
BEGIN
  INSERT OR IGNORE INTO person_centroid_stale(person_id)
    SELECT DISTINCT person_id FROM face WHERE media_id = NEW.media_id AND person_id IS NOT NULL;
END;
CREATE TRIGGER tag_removed_from_duplicate AFTER DELETE ON tag
WHEN (SELECT duplicate_of FROM media WHERE id = OLD.media_id) IS NOT NULL
BEGIN
  INSERT OR IGNORE INTO person_centroid_stale(person_id)
    SELECT DISTINCT person_id FROM face WHERE media_id = OLD.media_id AND person_id IS NOT NULL;
END;
CREATE TRIGGER edit_history_added_to_duplicate AFTER INSERT ON edit_history
WHEN (SELECT duplicate_of FROM media WHERE id = NEW.media_id) IS NOT NULL
BEGIN
  INSERT OR IGNORE INTO person_centroid_stale(person_id)
    SELECT DISTINCT person_id FROM face WHERE media_id = NEW.media_id AND person_id IS NOT NULL;
END;
CREATE TRIGGER edit_history_removed_from_duplicate AFTER DELETE ON edit_history
WHEN (SELECT duplicate_of FROM media WHERE id = OLD.media_id) IS NOT NULL
BEGIN
  INSERT OR IGNORE INTO person_centroid_stale(person_id)
    SELECT DISTINCT person_id FROM face WHERE media_id = OLD.media_id AND person_id IS NOT NULL;
END;)sql",
        // 15: the file system each root lay on at its last good scan (its device number and the
        // mount point above it), so that a disk that went away is told from a folder that was
        // emptied.
        R"sql(ALTER TABLE root ADD COLUMN device INTEGER;
ALTER TABLE root ADD COLUMN mount_point TEXT;)sql",
    };
    // The triggers of step 14 read columns from steps 3, 5, 6, 8, 9 and 10, so they can't move
    // ahead of those. They compare with IS NOT because a plain != against a NULL mtime_ns gives
    // NULL and the trigger would not fire. For star, rotate and edit only a change between unset
    // and set counts, and only on a duplicate: rotate going from 90 to 180 marks nobody, from 0 to
    // 90 it does. The media delete trigger runs BEFORE the delete, while the face rows are still
    // there; the cascade would remove them first. OR IGNORE lets a person be marked repeatedly.
    return steps;
}

// The ids here are plain integers, since a SQLite foreign key can't reach into another database
// file. Deleting a media row therefore cascades to nothing in this cache, and its entries have to
// be removed or replaced by separate statements. Face ids come from an AUTOINCREMENT key in the
// library, so the id of a deleted face is not handed out again to a new one.
const MigrationList& thumb_cache_migrations() {
    // Each table has a single-column primary key, so it holds at most one row per item or face,
    // and a plain INSERT for an id already present fails. Step 5 alters the sprite table of step
    // 2; sprites stored before it have a NULL sample_duration_ms.
    static const MigrationList steps = {
        // 1
        R"sql(CREATE TABLE thumb(
    media_id INTEGER PRIMARY KEY,
    rev INTEGER NOT NULL,
    data BLOB NOT NULL
);)sql",
        // 2
        R"sql(CREATE TABLE sprite(
    media_id INTEGER PRIMARY KEY,
    data BLOB NOT NULL
);)sql",
        // 3
        R"sql(CREATE TABLE edited(
    media_id INTEGER PRIMARY KEY,
    key TEXT NOT NULL,
    data BLOB NOT NULL
);)sql",
        // 4
        R"sql(CREATE TABLE face_thumb(face_id INTEGER PRIMARY KEY, source_key TEXT NOT NULL, data BLOB NOT NULL);)sql",
        // 5
        R"sql(ALTER TABLE sprite ADD COLUMN sample_duration_ms INTEGER;)sql",
        // 6
        R"sql(CREATE TABLE thumb_failure(
    media_id INTEGER PRIMARY KEY,
    size INTEGER NOT NULL,
    mtime_ns INTEGER NOT NULL,
    decoder_rev INTEGER NOT NULL,
    error_class INTEGER NOT NULL
);)sql",
    };
    // The list is a function-local static, so the returned reference stays valid after the call
    // and concurrent first calls build it only once.
    return steps;
}

// The path picks the file and the list picks the schema, and nothing here checks that they belong
// together: a caller must pass the library file to this opener. A failure comes back in the
// DbResult unchanged.
DbResult<Connection> open_library_db(const std::string& path) { return open_with_migrations(path, library_migrations()); }

// Same route as the library opener but with the cache's own list, whose steps are numbered
// independently, so a step added to one database leaves the other's numbering alone.
DbResult<Connection> open_thumb_cache_db(const std::string& path) {
    return open_with_migrations(path, thumb_cache_migrations());
}

}  // namespace kestil::db
