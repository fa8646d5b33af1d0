// The rotation writer: a reading phase computes every new rotation from the stored one (so an id
// given twice turns once), then the shared write pattern stores them. Only display data changes;
// the media file and the thumbnail cache are never touched.
#include <limits>
#include <map>

#include "userdata/sidecar/sidecar_writers.h"
#include "userdata/writers/edit_operation_lock.h"
#include "userdata/writers/user_data_write.h"
#include "userdata/writers/user_data_writers.h"

namespace kestil::user_data {

namespace {

struct NewRotations {
    std::map<std::int64_t, std::uint16_t> by_id;
    std::map<std::pair<std::string, std::string>, std::uint16_t> by_file;  // (folder path, file name)
};

// A stored rotation that is not an integer or does not fit 32 bits gets no new value; the write
// then stores 0 for it. A database error is the error.
Result<NewRotations> read_new_rotations(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                        std::int32_t delta) {
    auto conn = db::open_read_only(paths.library_db);
    if (!conn) return err(conn.error().display());
    auto rows = store::media::managed_rotations(*conn, ids);
    if (!rows) return err(rows.error().text());
    NewRotations out;
    for (const auto& row : *rows) {
        if (!row.rotate) continue;
        const std::int64_t stored = *row.rotate;
        if (stored < std::numeric_limits<std::int32_t>::min() || stored > std::numeric_limits<std::int32_t>::max())
            continue;
        const auto turned = next_rotation(static_cast<std::int32_t>(stored), delta);
        out.by_id[row.media_id] = turned;
        out.by_file[{row.folder_path, row.file_name}] = turned;
    }
    return out;
}

}  // namespace

std::uint16_t next_rotation(std::int32_t stored, std::int32_t delta) {
    const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(stored) + static_cast<std::uint32_t>(delta));
    std::int32_t r = sum % 360;
    if (r < 0) r += 360;
    return static_cast<std::uint16_t>(r - r % 90);
}

Result<FailedFolders> rotate_media(const DataPaths& paths, const std::vector<std::int64_t>& ids,
                                   std::int32_t delta) {
    auto guard = edit_operation_lock().lock();
    if (guard.poisoned()) {
        guard.release();
        return err(kEditOperationLockPoisonedText);
    }
    auto rotations = read_new_rotations(paths, ids, delta);
    if (!rotations) return err(rotations.error());
    const NewRotations& turned = *rotations;
    WriteSteps steps{
        [&turned](const FolderBatch& batch) {
            std::vector<std::pair<std::string, std::uint16_t>> list;
            for (const auto& [id, name] : batch.members) {
                auto it = turned.by_file.find({batch.folder_path, name});
                list.emplace_back(name, it == turned.by_file.end() ? 0 : it->second);
            }
            return sidecar::sidecar_set_rotate(batch.folder_path, list);
        },
        store::media::SetRotations{turned.by_id},
    };
    return write_user_data(paths, ids, steps);
}

}  // namespace kestil::user_data
