// The statements of duplicate detection, scan-time links and link upkeep over tables media and
// folder (and the user-data tables the annotation rule reads). Every statement text lives here
// once; the typed functions beside it run them.
//
// Terms the statements share:
// - annotated media: a row `m` that carries user data (a star, a rating, a rotation, a saved edit,
//   a tag, an edit-history entry or any face row); an accepted auto tag counts too, but only for
//   the exact file version, so that test is a statement of its own;
// - original: a row of a managed folder whose duplicate_of is NULL; a copy names its original.
#pragma once

#include <string>

namespace kestil::store::duplicates::sql {

// The annotation rule over media `m`, as one boolean expression, for statements that compose it.
const std::string& annotated_media();

// Review: every media row of a managed folder, ascending id:
// id, filename, folder path, kind, size, annotated (0/1).
const std::string& review_rows();
// Whether media ?1 has an accepted auto tag of a complete auto-tag scan of size ?2 and mtime_ns ?3.
const std::string& accepted_auto_tags();

// Actions on review groups and removals of media items.
// The review's columns for media ?1, only while its folder is managed.
const std::string& review_row_by_id();
// Media ?1 as an action removes it: id, filename, folder path, managed, size, mtime, mtime_ns.
const std::string& action_row();
// Folder path and filename of media ?1, when it is a photo or a video of a managed folder.
const std::string& removal_path();
// Paths of the folders whose path begins with ?1 (a root path followed by "/").
const std::string& folders_with_prefix();
// Filenames of the media of the folder whose path is ?1.
const std::string& filenames_in_folder();

// Scan-time links.
// Originals a new file may link to: folder path, filename, size.
const std::string& link_originals();
const std::string& media_id_in_folder();  // ?1 folder id ?2 filename -> id
const std::string& media_id_at_path();    // ?1 folder path ?2 filename -> id
const std::string& set_duplicate_of();    // ?1 target id ?2 media id
// Whether the row of ?1 folder id ?2 filename already names the file at ?3 folder path ?4 filename.
const std::string& links_to_path();
const std::string& original_link_target();  // ?1 media id -> folder path, filename, size, mtime, mtime_ns

// Link upkeep after folders stopped being managed.
// Rows of unmanaged folders that a row of a managed folder names as its original.
const std::string& unmanaged_originals_with_managed_copies();
const std::string& lowest_managed_copy();   // ?1 original -> id of its managed copy with the lowest id
const std::string& repoint_copies();        // ?1 new original ?2 old original
const std::string& clear_duplicate_of();    // ?1 media id

}  // namespace kestil::store::duplicates::sql
