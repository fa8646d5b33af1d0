// Verifying a catalogue against the change journal: every change from the catalogue's checkpoint
// to the journal's present end is tested, and the answer is refused when one may have touched the
// root folder or when that span can no longer be read whole. A volume that keeps changing is
// chased for at most 16 passes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "indexer/fast_index/block_source.h"
#include "indexer/fast_index/fast_index_error.h"
#include "indexer/fast_index/mft_catalog.h"
#include "indexer/fast_index/usn_journal.h"

namespace kestil::fast_index {

inline constexpr int kMaxJournalPasses = 16;

// The journal of one volume as the verification uses it; errors are the reader's texts.
class JournalSource {
public:
    virtual ~JournalSource() = default;
    // Opens (again) the volume; later calls use the latest volume.
    virtual Status open_volume() = 0;
    // Opens its journal at the present end, or at `usn` of the journal `journal_id`.
    virtual Result<JournalState> open_journal_at_end() = 0;
    virtual Result<JournalState> open_journal_at(std::int64_t usn, std::uint64_t journal_id) = 0;
    // The open journal's records from its position; the position moves past them.
    virtual Result<UsnBatch> read_batch() = 0;
    virtual std::int64_t position() const = 0;
};

// The journal of a volume read with the on-disk reader; `open` opens the device or image.
std::unique_ptr<JournalSource> device_journal_source(SourceOpener open);

// Whether one change may concern `root` (a volume-form path), by the folder paths of the catalogue.
bool change_touches_root(const UsnChange& change, const DirPaths& dir_paths, std::string_view root);

// The verification of a catalogue whose walk began at `checkpoint` (its journal must be present).
FxStatus verify_usn_since(JournalSource& source, const JournalCheckpoint& checkpoint, const DirPaths& dir_paths,
                          std::string_view root);

// Where the journal stands now, for a catalogue about to be walked: its checkpoint, absent when
// the volume has no active journal. Other failures are the reader's texts.
Result<JournalCheckpoint> journal_checkpoint(JournalSource& source);

// For a catalogue walked without a journal: fails while the volume still has none (success) or
// reports a journal that appeared since (`fastIndex.usnJournalReset`).
FxStatus verify_still_without_journal(JournalSource& source);

}  // namespace kestil::fast_index
