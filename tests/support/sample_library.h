// The small library most browsing tests run against: two managed folders (the
// second sorts first), one unmanaged, photos and videos, a hidden duplicate, tags,
// auto tags and faces.
#pragma once

#include "library/query/concept_index.h"
#include "tests/support/concept_records.h"
#include "tests/support/library_fixture.h"

namespace kestil::testing {

// Fills a LibraryFixture with fixed rows and supplies the concepts that its auto tags name by id.
// The rows differ on purpose-made points: letter case in file names, photo or video, a missing
// capture time, auto tags that are accepted, rejected or just suggested. Concept index and rows
// are built separately and meet only in ids such as c_sea, so renaming a concept means changing
// both.
inline tags::ConceptCatalogue sample_concepts_catalogue() {
    tags::ConceptCatalogue c;
    c.concepts = {
        make_concept("c_sea", "海", "Sea", {{"en", "Sea"}, {"ja", "海"}}, {"ocean"}),
        make_concept("c_dog", "犬", "dog", {{"en", "dog"}, {"en-gb", "doggy"}, {"ja", "犬"}}),
        make_concept("c_seal", "アザラシ", "seal"),
    };
    return c;
}

inline const query::ConceptIndex& sample_concepts() {
    // Built once, on the first call. The catalogue is declared first so that it exists before the
    // index takes it and is destroyed after it.
    static const tags::ConceptCatalogue catalogue = sample_concepts_catalogue();
    static const query::ConceptIndex index(catalogue);
    return index;
}

// Ids in the default order (folder sort key, then capture time): 4 5 7 | 2 9 1 3.
inline void build_sample_library(LibraryFixture& f) {
    f.add_root("/lib");
    f.add_folder(1, "/lib/a", "a", "2");
    f.add_folder(2, "/lib/b", "b", "1");
    f.add_folder(3, "/lib/x", "x", "3", false);
    MediaSpec m;
    // Every item starts from an empty spec; without the reset, item 2 would inherit the star,
    // rating 3 and camera of item 1.
    m = {}; m.id = 1; m.folder_id = 1; m.filename = "IMG_001.jpg"; m.size = 100; m.taken_at = wall_ms(2024, 1, 5);
    m.star = 1; m.rating = 3; m.lat = 35.0; m.camera = "Canon EOS R5"; m.color = 0x123456;
    f.add_media(m);
    m = {}; m.id = 2; m.folder_id = 1; m.filename = "beach.PNG"; m.size = 300; m.taken_at = wall_ms(2023, 12, 31, 23, 30);
    f.add_media(m);
    m = {}; m.id = 3; m.folder_id = 1; m.filename = "clip.mp4"; m.kind = 1; m.size = 500;
    m.taken_at = wall_ms(2024, 1, 10); m.duration_ms = 5000;
    f.add_media(m);
    m = {}; m.id = 4; m.folder_id = 2; m.filename = "Cat.TIFF"; m.size = 200;
    f.add_media(m);
    m = {}; m.id = 5; m.folder_id = 2; m.filename = "dog 50%_off!.jpg"; m.size = 50; m.taken_at = wall_ms(2024, 2, 1);
    m.rating = 5; m.star = 1;
    f.add_media(m);
    // 6 and 7 are both duplicates of 1, yet the order above lists only 7, the one that gets a tag
    // below.
    m = {}; m.id = 6; m.folder_id = 2; m.filename = "dup.jpg"; m.taken_at = wall_ms(2024, 2, 2); m.duplicate_of = 1;
    f.add_media(m);
    m = {}; m.id = 7; m.folder_id = 2; m.filename = "dup2.jpg"; m.taken_at = wall_ms(2024, 2, 3); m.duplicate_of = 1;
    f.add_media(m);
    m = {}; m.id = 8; m.folder_id = 3; m.filename = "hidden.jpg"; m.taken_at = wall_ms(2024, 1, 1);
    f.add_media(m);
    // Half past midnight on 1 January, one hour after item 2: neighbours in the default order, but
    // in different years.
    m = {}; m.id = 9; m.folder_id = 1; m.filename = "b_video.mov"; m.kind = 1; m.size = 400;
    m.taken_at = wall_ms(2024, 1, 1, 0, 30); m.duration_ms = 20000;
    f.add_media(m);

    f.add_tag(1, "Sea");
    f.add_tag(5, "new york");
    f.add_tag(7, "keep");

    f.add_auto_tag_scan(1);
    f.add_auto_tag(1, "c_sea", 0.9, "rejected");
    f.add_auto_tag_scan(2);
    f.add_auto_tag(2, "c_sea", 0.8, "accepted");
    // Accepted, but the catalogue above has no c_gone: an id without a concept behind it.
    f.add_auto_tag(2, "c_gone", 0.95, "accepted");
    f.add_auto_tag_scan(4, /*stale=*/true);
    f.add_auto_tag(4, "c_seal", 0.7, "accepted");
    f.add_auto_tag_scan(5);
    f.add_auto_tag(5, "c_dog", 0.6, "suggested");

    f.add_face(2, 10, false);
    f.add_face(4, 10, true);
    f.add_face(5, 11, false, /*model_rev=*/2);
}

}  // namespace kestil::testing
