// The rating, star and tag writers: the shared write pattern with each one's sidecar change and
// row statement.
#include "common/white_space.h"
#include "userdata/sidecar/sidecar_writers.h"
#include "userdata/writers/edit_operation_lock.h"
#include "userdata/writers/user_data_write.h"
#include "userdata/writers/user_data_writers.h"

namespace kestil::user_data {

namespace {

// Runs the pattern under the edit-operation lock.
Result<FailedFolders> locked_write(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                   const WriteSteps& steps) {
    // The guard lives until the function returns, so the sidecar rewrites and the row transaction
    // of one call form a single step for the other holders of this lock.
    auto guard = edit_operation_lock().lock();
    if (guard.poisoned()) {
        guard.release();
        return err(kEditOperationLockPoisonedText);
    }
    return write_user_data(paths, ids, steps);
}

}  // namespace

Result<FailedFolders> update_rating(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                    std::uint8_t rating) {
    // This check cannot be left to the sidecar writer. write_user_data treats a sidecar error as a
    // failed folder and still changes the rows, so a rating of 6 would reach the database while
    // every sidecar refused it.
    if (rating > 5) return err(sidecar::kRatingRangeText);
    WriteSteps steps{
        [rating](const FolderBatch& batch) {
            std::vector<std::pair<std::string, std::uint8_t>> ratings;
            // A rating of 0 is passed on like the others and removes the entry's "rating".
            for (const auto& member : batch.members) ratings.emplace_back(member.second, rating);
            return sidecar::sidecar_set_rating(batch.folder_path, ratings);
        },
        store::media::SetRating{rating},
    };
    return locked_write(paths, ids, steps);
}

Result<FailedFolders> update_star(const DataPaths& paths, const std::vector<std::int64_t>& ids, bool star) {
    WriteSteps steps{
        [star](const FolderBatch& batch) {
            // Only the flag is passed, since the resulting rating depends on each entry: starring
            // leaves a stored 4 at 4 and gives an unrated file 1.
            return sidecar::sidecar_set_star(batch.folder_path, batch.file_names(), star);
        },
        store::media::SetStar{star},
    };
    return locked_write(paths, ids, steps);
}

Result<FailedFolders> edit_media_tags(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                      std::string_view tag, bool add) {
    // The sidecar and the rows both get this trimmed copy, so " beach " is stored as "beach" in
    // both. The lambda below refers to it, which holds because the steps are used up before this
    // function returns.
    const std::string trimmed(trim_white_space(tag));
    if (trimmed.empty()) return err(kEmptyTagText);
    WriteSteps steps{
        [&trimmed, add](const FolderBatch& batch) {
            return sidecar::sidecar_set_tags(batch.folder_path, batch.file_names(), trimmed, add);
        },
        store::media::ChangeTag{trimmed, add},
    };
    return locked_write(paths, ids, steps);
}

}  // namespace kestil::user_data
