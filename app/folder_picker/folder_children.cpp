// Listing folders for the folder picker.
#include "app/folder_picker/folder_children.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/i18n.h"
#include "common/is_directory.h"
#include "common/json_writer.h"
#include "common/path_key.h"
#include "common/utf8.h"
#include "platform/desktop/xdg_user_dirs.h"
#include "platform/os_error.h"
#include "platform/text/unicode_text.h"

namespace kestil::app {

namespace {

// Feeds the folder picker: without a path it offers the user's known folders and the drive roots,
// with a path the subfolders of that folder, and either reply can be written as JSON. Environment,
// directory listing, drive roots and directory test come in through FolderPickerSources, so the
// logic here runs on whatever those functions return. Failures to list travel inside the reply as
// translated text beside an empty entry list.
struct KnownFolder {
    const char* xdg_key;    // in user-dirs.dirs
    const char* label_key;  // catalogue key of the label
    const char* names[2];   // default folder names under the home folder (English, Japanese)
};

constexpr KnownFolder kKnownFolders[] = {
    {"DESKTOP", "app.known_desktop", {"Desktop", "デスクトップ"}},
    {"PICTURES", "app.known_pictures", {"Pictures", "画像"}},
    {"DOCUMENTS", "app.known_documents", {"Documents", "ドキュメント"}},
    {"VIDEOS", "app.known_videos", {"Videos", "ビデオ"}},
    {"DOWNLOAD", "app.known_downloads", {"Downloads", "ダウンロード"}},
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::string open_failed_text(std::string_view cause) {
    return i18n::tr("app.open_folder_failed", {{"error", cause}});
}

// Appends unless an entry with the same path key is already there.
void append_unique(std::vector<PickerEntry>& list, std::string path, std::string name) {
    // Paths are compared with their separators trimmed, and the first entry wins. A drive root
    // that is also a known folder therefore keeps the translated label it was given earlier.
    const std::string key = trim_path_separators(path);
    for (const auto& e : list)
        if (trim_path_separators(e.path) == key) return;
    list.push_back({std::move(path), std::move(name)});
}

}  // namespace

Result<std::vector<std::string>> list_subfolder_names(const std::string& path) {
    // The deleter closes the directory on every way out; a failed open leaves a null pointer, for
    // which it is not called.
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) return err(platform::os_error_text(errno));
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) break;  // the end, or a read failure: what was read so far stands
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = entry->d_type == DT_DIR;
        // Some file systems do not report the entry type, and without this query their folders
        // would be missing from the list. AT_SYMLINK_NOFOLLOW keeps links out here too, as the
        // DT_DIR test does above.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (is_dir) names.emplace_back(name);
    }
    return names;
}

bool cmp_case_insensitive(std::string_view a, std::string_view b) {
    // Plain byte order would put "Zoo" before "apple", because capitals have lower codes; in lower
    // case "apple" comes first.
    return platform::utf8_lower(a) < platform::utf8_lower(b);
}

std::vector<PickerEntry> list_start_locations(const FolderPickerSources& sources) {
    const platform::IsDirectory is_directory = sources.is_directory ? sources.is_directory : kestil::is_directory;
    std::vector<PickerEntry> list;
    const auto home = sources.env("HOME");
    // Without an absolute home folder there is nothing to resolve the known folders against, so
    // only the drive roots are offered.
    if (home && !home->empty() && home->front() == '/') {
        const auto configured = platform::read_user_dirs(*home, sources.env("XDG_CONFIG_HOME"));
        for (const auto& known : kKnownFolders) {
            std::vector<std::string> candidates;
            // The configured folder goes before the default names, but it does not replace them:
            // each candidate that exists is added. If both "Pictures" and "画像" exist, both are
            // listed under the same label, and a configured path equal to a default name is
            // dropped as a duplicate.
            if (auto it = configured.find(known.xdg_key); it != configured.end()) candidates.push_back(it->second);
            for (const char* name : known.names) candidates.push_back(join_path(*home, name));
            for (auto& candidate : candidates) {
                // A path that is not valid UTF-8 is left out, since the entry ends up in JSON
                // text.
                if (!is_valid_utf8(candidate) || !is_directory(candidate)) continue;
                append_unique(list, std::move(candidate), i18n::tr(known.label_key));
            }
        }
    }
    for (auto& root : sources.drive_roots()) {
        // The path doubles as the name, so it is copied before root is moved from.
        std::string name = root;
        append_unique(list, std::move(root), std::move(name));
    }
    return list;
}

FolderChildrenReply list_folder_children(const std::optional<std::string>& path, const FolderPickerSources& sources) {
    if (!path) return {list_start_locations(sources), std::nullopt};
    // Page-supplied folders are absolute; a relative one would depend on our working directory.
    if (path->empty() || path->front() != '/') return {{}, open_failed_text("the path is not absolute")};
    auto names = sources.list_subfolders(*path);
    if (!names) return {{}, open_failed_text(names.error())};

    // Avoids a doubled separator: "/" stays as it is and gives "/home", while "/mnt" becomes
    // "/mnt/" and gives "/mnt/disk".
    const std::string prefix = path->back() == '/' ? *path : *path + "/";
    struct Keyed {
        std::string key;
        PickerEntry entry;
    };
    // Each lower-case key is computed once here instead of in every comparison. It is the mapping
    // cmp_case_insensitive uses, so the two must change together to keep the same order.
    std::vector<Keyed> keyed;
    keyed.reserve(names->size());
    for (const auto& raw : *names) {
        std::string name = utf8_lossy(raw);
        keyed.push_back({platform::utf8_lower(name), {prefix + name, name}});
    }
    // "Photos" and "photos" have equal keys; the stable sort leaves them in the order the
    // directory listing gave.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    FolderChildrenReply reply;
    reply.entries.reserve(keyed.size());
    for (auto& k : keyed) reply.entries.push_back(std::move(k.entry));
    return reply;
}

std::string folder_children_json(const FolderChildrenReply& reply) {
    JsonWriter w;
    w.begin_object().key("entries").begin_array();
    for (const auto& e : reply.entries) w.begin_object().field("path", e.path).field("name", e.name).end_object();
    w.end_array().field("error", reply.error).end_object();
    return w.take();
}

}  // namespace kestil::app
