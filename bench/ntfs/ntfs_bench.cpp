// The fast index against walking the folder tree, over one NTFS image of 200,000 files (by
// default): the master-file-table enumeration of the mounted volume (a fresh walk of the table
// each time, with the root checks, the change checks and the folder list the helper sends)
// against `find` over the same image mounted with ntfs-3g, read-only or (--writable) writable,
// where every request also flushes the volume (names only, and with the sizes and times the
// enumeration gives), and against the program's own directory walker over that mount. Where this
// machine cannot mount, the walker runs over a tree of the same shape on the local disk instead.
// Prints "[report] " lines with the figures and their ratios.
//
//   ntfs_bench [--files N] [--per-folder K] [--runs R] [--keep] [--writable]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/path_key.h"
#include "indexer/fast_index/enumerate_mft.h"
#include "media/metadata/media_kind.h"
#include "platform/fs/dir_walker.h"
#include "tests/support/ntfs_image.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestil::fast_index::CatalogCache;
using kestil::fast_index::EnumerateOptions;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool run(const std::vector<std::string>& args) { return kestil::testing::run_with_files(args, "", ""); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(const char* what, double value, const char* unit) { std::printf("[report] ntfs: %s %.1f %s\n", what, value, unit); }

std::string script(long files, long per_folder) {
    std::string s;
    const long folders = (files + per_folder - 1) / per_folder;
    const long per_year = 100;
    for (long f = 0, made = 0; f < folders; ++f) {
        if (f % per_year == 0) s += "mkdir\t/Photos" + std::to_string(f / per_year) + "\n";
        const std::string folder = "/Photos" + std::to_string(f / per_year) + "/" + std::to_string(f % per_year);
        s += "mkdir\t" + folder + "\n";
        for (long i = 0; i < per_folder && made < files; ++i, ++made)
            s += "file\t" + folder + "/IMG_" + std::to_string(i) + (i % 10 == 9 ? ".mp4" : ".jpg") +
                 "\t100\t1600000000000000000\n";
    }
    return s;
}

// The enumeration through the fast index's own entry point; a fresh catalogue cache each time,
// so every run reads the whole table.
std::size_t enumerate_once(const std::string& root, double& ms, std::size_t& folders) {
    CatalogCache cache;
    EnumerateOptions options;
    options.keep_file_name = [](std::string_view name) { return kestil::media::media_kind_by_extension(name).has_value(); };
    std::vector<std::string> folder_list;
    const auto start = Clock::now();
    auto got = kestil::fast_index::enumerate_mft(root, cache, options, &folder_list);
    ms = ms_since(start);
    folders = folder_list.size();
    if (!got) {
        std::fprintf(stderr, "enumeration failed: %s %s\n", got.error().key.c_str(), got.error().detail.c_str());
        std::exit(1);
    }
    return got->size();
}

std::size_t walk_once(const std::string& root, double& ms, std::size_t* folders = nullptr) {
    std::size_t files = 0, dirs = 0;
    const auto start = Clock::now();
    auto walked = kestil::platform::walk_directory_tree(root, [&](const kestil::platform::WalkEntry& e) {
        if (e.stat.kind == kestil::platform::EntryKind::file) ++files;
        if (e.depth > 0 && e.stat.kind == kestil::platform::EntryKind::directory) ++dirs;
        return kestil::platform::WalkAction::proceed;
    });
    if (folders) *folders = dirs;
    ms = ms_since(start);
    if (!walked) std::exit(1);
    return files;
}

// `find` listing names only (it reads folders and never looks at a file), or with each file's
// size and modification time as the enumeration gives them (it stats every file).
double find_once(const std::string& root, bool with_facts) {
    const auto start = Clock::now();
    std::vector<std::string> args{"find", root, "-type", "f"};
    if (with_facts) args.insert(args.end(), {"-printf", "%p %s %T@\n"});
    if (!run(args)) std::exit(1);
    return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    long files = 200000, per_folder = 100;
    int runs = 3;
    bool keep = false, writable = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) files = std::atol(argv[++i]);
        else if (a == "--per-folder" && i + 1 < argc) per_folder = std::atol(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--keep") keep = true;
        else if (a == "--writable") writable = true;
        else {
            std::fprintf(stderr, "usage: ntfs_bench [--files N] [--per-folder K] [--runs R] [--keep] [--writable]\n");
            return 2;
        }
    }
    const std::vector<std::string> mount_args =
        writable ? std::vector<std::string>{"ntfs-3g"} : std::vector<std::string>{"ntfs-3g", "-o", "ro"};
    auto mount = [&](const std::string& image, const std::string& mnt) {
        std::vector<std::string> args = mount_args;
        args.insert(args.end(), {image, mnt});
        return run(args);
    };
    const std::string dir = "/tmp/kestil-bench-ntfs-" + std::to_string(files);
    const std::string image = dir + "/volume.img", mnt = dir + "/mnt";
    std::filesystem::create_directories(mnt);
    if (!std::filesystem::exists(image + ".list")) {
        std::printf("[report] ntfs: making an image of %ld files (mkntfs, then libntfs-3g) ...\n", files);
        const auto start = Clock::now();
        // Room for the table (about 1 KiB a file) and the folders' indexes.
        const unsigned megabytes = static_cast<unsigned>(std::max<long>(256, files / 256));
        if (!kestil::testing::make_ntfs_image(image, megabytes, script(files, per_folder))) {
            std::fprintf(stderr, "could not make the image\n");
            return 1;
        }
        report("image made in", ms_since(start) / 1000, "s");
    }
    std::printf("[report] ntfs: %ld files, %ld per folder; image %s, mounted %s\n", files, per_folder, image.c_str(),
                writable ? "writable" : "read-only");

    run({"umount", mnt});
    const bool mounted = mount(image, mnt);
    std::vector<double> mft_ms, find_cold_ms, find_warm_ms, find_facts_ms, walk_ms;
    if (mounted) {
        std::size_t n = 0, walked = 0, folders = 0, walked_folders = 0;
        for (int r = 0; r < runs; ++r) {
            // A fresh mount per run: find and the walker meet cold FUSE and dentry caches (the
            // image itself stays in the page cache, as does the table for the enumeration).
            if (r > 0) {
                run({"umount", mnt});
                if (!mount(image, mnt)) return 1;
            }
            double ms = 0;
            n = enumerate_once(mnt, ms, folders);
            mft_ms.push_back(ms);
            find_cold_ms.push_back(find_once(mnt, false));
            find_warm_ms.push_back(find_once(mnt, false));
            find_facts_ms.push_back(find_once(mnt, true));
            walked = walk_once(mnt, ms, &walked_folders);
            walk_ms.push_back(ms);
        }
        run({"umount", mnt});
        std::printf("[report] ntfs: enumeration found %zu media files in %zu folders; the walk found %zu files in %zu "
                    "folders\n",
                    n, folders, walked, walked_folders);
        report("MFT enumeration (fresh table walk, checks included)", median(mft_ms), "ms");
        report("find -type f over the ntfs-3g mount (names only), cold", median(find_cold_ms), "ms");
        report("find -type f over the ntfs-3g mount (names only), warm", median(find_warm_ms), "ms");
        report("find -type f -printf '%p %s %T@' (names, sizes, times)", median(find_facts_ms), "ms");
        report("program's walker over the mount", median(walk_ms), "ms");
        std::printf("[report] ntfs: speedup vs find with sizes and times %.1fx, vs find names only %.1fx cold / "
                    "%.1fx warm, vs the walker %.1fx\n",
                    median(find_facts_ms) / median(mft_ms), median(find_cold_ms) / median(mft_ms),
                    median(find_warm_ms) / median(mft_ms), median(walk_ms) / median(mft_ms));
    } else {
        std::printf("[report] ntfs: cannot mount with ntfs-3g here; comparing with a same-shaped local tree\n");
        const std::string tree = dir + "/tree";
        if (!std::filesystem::exists(tree)) {
            auto list = kestil::testing::parse_fixture_list(
                [&] { std::ifstream in(image + ".list"); std::stringstream t; t << in.rdbuf(); return t.str(); }());
            for (const auto& f : list) {
                std::filesystem::create_directories(tree + kestil::parent_path(f.path));
                std::ofstream(tree + f.path) << std::string(f.size, 'x');
            }
        }
        const kestil::fast_index::RootRequest root{"/m", "/"};
        for (int r = 0; r < runs; ++r) {
            auto start = Clock::now();
            auto got = kestil::fast_index::enumerate_volume(image, std::span(&root, 1), [](std::string_view name) {
                return kestil::media::media_kind_by_extension(name).has_value();
            });
            mft_ms.push_back(ms_since(start));
            if (!got) return 1;
            double ms = 0;
            walk_once(tree, ms);
            walk_ms.push_back(ms);
        }
        report("MFT enumeration of the image", median(mft_ms), "ms");
        report("program's walker over the local tree", median(walk_ms), "ms");
        std::printf("[report] ntfs: speedup vs walker %.1fx\n", median(walk_ms) / median(mft_ms));
    }
    if (!keep) std::filesystem::remove_all(dir + "/tree");
    return 0;
}
