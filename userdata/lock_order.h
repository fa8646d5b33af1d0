// The order of the process's locks, stated once for the whole program. The header of each lock
// below points here; comments beside the code say which of them a function takes and for how
// long, never the order.
//
// The rule: a thread takes a lock only while every lock it already holds has a smaller rank.
// Locks of one rank are never held together. Rank 6 locks are leaves: they may be taken under
// any other lock, and no lock is taken under them.
//
// rank  lock                     defined in                               held by, and for how long
// ----  -----------------------  ---------------------------------------  --------------------------------------------
//  1    media write gate         app/core/media_write_gate.h              a photo-changing command for its whole run
//                                                                         (rating, star, tag, rotation, edit save,
//                                                                         reset and history, media removal, the
//                                                                         export's row read); the shutdown once, to
//                                                                         wait for them
//  2    edit-operation lock      userdata/writers/edit_operation_lock.h   a user-data writer (rating, star, tag,
//                                                                         rotation), an edit save or reset, a
//                                                                         duplicate removal: the whole operation
//  2    scan lock                indexer/scan/scan_driver.cpp             a scan, for its whole run
//  3    face update lock         analysis/faces/people/face_update_lock.h a change of the face tables (face run, face
//                                                                         edits, the scan's import of faces) and a
//                                                                         write of faces into sidecars
//  4    auto-tag update lock     analysis/tags/auto_tag_update_lock.h     a write of the auto-tag tables (save, failure
//                                                                         record, review, the scan's import) and a
//                                                                         write of auto tags into sidecars
//  4    roots save mutex         indexer/roots/root_store.cpp             a save of the root list (roots.json, then
//                                                                         the table)
//  5    sidecar lock             userdata/sidecar/lock.h                  one sidecar read-modify-write; one read of
//                                                                         the names excluded from the library
//  5    library writer lock      library/db.h                             one write transaction of library.db;
//                                                                         opening library.db or thumbs.db read-write
//                                                                         (its migrations)
//  6    echo registry            userdata/sidecar/echo_registry.h         recording or checking one sidecar write
//  6    temporary-file registry  userdata/sidecar/atomic_write.cpp        creating, renaming or sweeping a temporary
//                                                                         file of an atomic replacement
//  6    recently-removed files   indexer/scan/recently_removed.h          recording or checking one removed file
//
// How the code keeps it (what takes what):
// - media write gate -> edit-operation lock -> sidecar lock, and -> library writer lock: the
//   commands take the gate first; the duplicate review's action takes the edit-operation lock
//   without the gate (the shutdown waits for it separately).
// - scan lock -> face update lock -> auto-tag update lock -> library writer lock: the scan's
//   sidecar import holds the two update locks for the whole import. The face run, the face edits
//   and the face sidecar writer take the library writer lock and the sidecar lock under the face
//   update lock; the auto-tag save, the review and the auto-tag sidecar writer do the same under
//   the auto-tag update lock. No code holds the edit-operation lock together with the scan lock
//   or either update lock.
// - The sidecar lock and the library writer lock are never nested, either way round: a writer
//   rewrites its sidecars with the writer lock free and takes the writer lock only around its
//   transaction (given back before a sidecar is put back), and the scan reads a folder's excluded
//   names before it takes the writer lock for the folder's rows. Opening library.db read-write
//   takes the writer lock, so nothing opens it while holding the sidecar lock.
//
// Groups that keep an order of their own, stated where they are defined. They come after ranks 1
// to 5: one of theirs may be taken while a lock of those ranks is held (the scan queues thumbnails
// and reports its progress under the scan lock), but no lock of ranks 1 to 5 is ever taken while
// one of theirs is held.
// - scan requests: scanner-sender lock -> scan_request_lock -> pending set -> journal lock
//   (indexer/scan/scan_requests.h).
// - thumbnail builder: worker throttle -> previews -> builder state; the busy-media registry
//   alone (indexer/thumbs/worker_governor.h, indexer/thumbs/thumbnail_builder.h). The cache
//   writer takes the library writer lock with none of them held.
// - video: transcode lock -> media-process registry (a run's admission); the playability cache
//   alone (media/video/h264_encoders.h, media/video/ffmpeg_runner.h, media/video/playability.h).
// - print render lock, alone (edit/print/print_image.h).
// - face runtime: run control -> run threads and -> status; the status lock is also taken under
//   the face update lock and the library writer lock (analysis/faces/run/face_runtime.h).
// - auto-tag runtime: worker state first, then status and queued ids, or the current process
//   (analysis/tags/runtime/auto_tag_runtime_state.h).
// - duplicate review: review state -> cancel flag (indexer/duplicates/review_state.h).
#pragma once
