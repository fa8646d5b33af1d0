// The JSON replies of the people and faces listings, keys in the order the page reads them.
#pragma once

#include <span>
#include <string>

#include "library/store/faces/face_rows.h"

namespace kestil::people {

// [{"id","name","face_count","photo_count","representative_face_id"}, ...]
std::string people_reply_json(std::span<const store::faces::PersonListRow> rows);

// [{"id","media_id","person_id","person_name","suggested_person_id","suggested_person_name","bbox",
// "ignored"}, ...]; each box number in its shortest single-precision form, a non-finite one as null.
std::string faces_reply_json(std::span<const store::faces::FaceListRow> rows);

// [{"media_id","path","reason"}, ...]: the photos that could not be analysed, each reason worded in
// the process locale now.
std::string failed_faces_reply_json(std::span<const store::faces::FailedFaceMedia> rows);

}  // namespace kestil::people
