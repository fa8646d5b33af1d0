// The journal verification.
#include "indexer/fast_index/usn_verify.h"

#include "common/path_key.h"
#include "indexer/fast_index/block_source.h"
#include "indexer/fast_index/ntfs_volume.h"

namespace kestil::fast_index {

namespace {

// `path` lies strictly inside `folder` (both keys).
bool lies_inside(std::string_view path, std::string_view folder) {
    // The root already ends in the separator, so the general test below would look for a second
    // "/" and miss "/a".
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    // The separator test keeps "/a/bc" from counting as inside "/a/b".
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // Joining "/" and "a" gives "/a", not "//a".
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += name;
    return out;
}

// Holds at most one open volume and one journal on it. The journal points into the volume, so it
// is declared after it and is destroyed first.
class DeviceJournalSource final : public JournalSource {
public:
    explicit DeviceJournalSource(SourceOpener open) : open_(std::move(open)) {}

    Status open_volume() override {
        // The journal goes before the volume it points to. If opening fails, both stay empty and
        // later calls report an error instead of using the old volume.
        journal_.reset();
        volume_.reset();
        auto source = open_();
        if (!source) return err(std::move(source).error());
        auto volume = NtfsVolume::open(std::move(source).value());
        if (!volume) return err(std::move(volume).error());
        volume_ = std::move(volume).value();
        return {};
    }

    Result<JournalState> open_journal_at_end() override {
        if (!volume_) return err(std::string("io error: the volume is not open"));
        journal_.reset();
        auto j = UsnJournal::open(*volume_);
        if (!j) return err(std::move(j).error());
        journal_.emplace(std::move(j).value());
        return journal_->state();
    }

    Result<JournalState> open_journal_at(std::int64_t usn, std::uint64_t journal_id) override {
        auto state = open_journal_at_end();
        if (!state) return state;
        // Opening leaves the journal at its end, where read_batch would report no changes.
        // Dropping it after a failed seek keeps that from passing for a clean result.
        if (auto s = journal_->seek(usn, journal_id); !s) {
            journal_.reset();
            return err(std::move(s).error());
        }
        return journal_->state();
    }

    Result<UsnBatch> read_batch() override {
        if (!journal_) return err(std::string("io error: the journal is not open"));
        return journal_->read_batch();
    }

    std::int64_t position() const override { return journal_ ? journal_->position() : 0; }

private:
    SourceOpener open_;
    std::unique_ptr<NtfsVolume> volume_;
    std::optional<UsnJournal> journal_;
};

}  // namespace

std::unique_ptr<JournalSource> device_journal_source(SourceOpener open) {
    return std::make_unique<DeviceJournalSource>(std::move(open));
}

// Answers true whenever the change cannot be placed, so a doubtful change refuses the catalogue
// rather than slipping by.
bool change_touches_root(const UsnChange& change, const DirPaths& dir_paths, std::string_view root) {
    // A non-zero upper half means the id is not a plain 64-bit file reference, so no record number
    // can be taken from it.
    if (change.parent_high != 0) return true;
    if (dir_paths.empty()) return true;
    auto it = dir_paths.find(record_number_of(change.parent_low));
    // The parent is not among the catalogue's folders, for instance because it was created after
    // the walk.
    if (it == dir_paths.end()) return true;
    const std::string root_key = path_key(root);
    // A folder may have several paths; one at or below the root is enough.
    for (const auto& p : it->second) {
        const std::string key = path_key(p);
        if (key == root_key || lies_inside(key, root_key)) return true;
    }
    for (const auto& p : it->second) {
        const std::string key = path_key(join(p, change.name));
        // Catches changes to the root itself and to folders above it: for root "/a/b", a change
        // named "a" in "/" gives "/a", which holds the root. A change named "c" there does not
        // count.
        if (key == root_key || lies_inside(key, root_key) || lies_inside(root_key, key)) return true;
    }
    return false;
}

// Each pass reads from the position to the end of the journal as it was opened, then opens
// everything again to see whether more was written meanwhile. Success needs a second look whose
// end equals the position reached; otherwise the next pass continues from there.
FxStatus verify_usn_since(JournalSource& source, const JournalCheckpoint& checkpoint, const DirPaths& dir_paths,
                          std::string_view root) {
    std::int64_t position = checkpoint.checkpoint_usn;
    for (int passes = 0;; ++passes) {
        if (passes == kMaxJournalPasses) return err(keyed_error(keys::kUsnNotCaughtUp));
        if (auto s = source.open_volume(); !s) return err(keyed_error(keys::kUsnVolumeCheckFailed, s.error()));
        auto state = source.open_journal_at(position, checkpoint.journal_id);
        if (!state) return err(keyed_error(keys::kUsnJournalReset, state.error()));
        // A first USN above the checkpoint's means records have been purged since the catalogue
        // was begun, and this refuses even if the position itself is still retained.
        if (state->first_usn > checkpoint.first_usn || state->first_usn > position ||
            state->journal_id != checkpoint.journal_id)
            return err(keyed_error(keys::kUsnChangedDuringScan));
        for (;;) {
            auto batch = source.read_batch();
            if (!batch) return err(keyed_error(keys::kUsnReadFailed, batch.error()));
            for (const auto& change : batch->changes)
                if (change_touches_root(change, dir_paths, root)) return err(keyed_error(keys::kUsnTouchedRoot));
            if (batch->at_end) break;
        }
        position = source.position();
        if (auto s = source.open_volume(); !s) return err(keyed_error(keys::kUsnVolumeCheckFailed, s.error()));
        auto now = source.open_journal_at_end();
        if (!now) return err(keyed_error(keys::kUsnStateCheckFailed, now.error()));
        // Records between the position and the new first USN would be gone unread, so the span
        // could no longer be tested whole.
        if (now->journal_id != checkpoint.journal_id || now->first_usn > position)
            return err(keyed_error(keys::kUsnChangedDuringScan));
        if (now->next_usn == position) return {};
    }
}

// Must be taken before the walk starts, so that changes made during the walk lie after the
// checkpoint and are tested later.
Result<JournalCheckpoint> journal_checkpoint(JournalSource& source) {
    if (auto s = source.open_volume(); !s) return err(s.error());
    auto state = source.open_journal_at_end();
    if (!state) {
        // Only an inactive journal gives an absent checkpoint; one being deleted is an error.
        if (state.error() == kJournalNotActive) return JournalCheckpoint{};
        return err(state.error());
    }
    return JournalCheckpoint{true, state->journal_id, state->next_usn, state->first_usn};
}

FxStatus verify_still_without_journal(JournalSource& source) {
    if (auto s = source.open_volume(); !s) return err(keyed_error(keys::kUsnVolumeCheckFailed, s.error()));
    auto state = source.open_journal_at_end();
    // A journal that opens now was not there at the walk, so the changes before it appeared cannot
    // be tested.
    if (state) return err(keyed_error(keys::kUsnJournalReset, kJournalIdMismatch));
    if (state.error() == kJournalNotActive) return {};
    return err(keyed_error(keys::kUsnStateCheckFailed, state.error()));
}

}  // namespace kestil::fast_index
