// ntfs_fixture: fills an NTFS image (made by mkntfs) through libntfs-3g, without mounting it,
// from a script on standard input, and prints the files it made: one line per file name,
// "PATH<TAB>SIZE<TAB>MTIME_SEC.NSEC<TAB>RECORD", sorted by path. The tests compare the fast
// index's enumeration of the image with that list.
//
// Script lines, fields separated by tabs (paths absolute inside the volume, UTF-8; times in ns
// since 1970):
//   mkdir PATH
//   file PATH SIZE MTIME_NS           a file of SIZE bytes
//   link EXISTING NEWPATH             another name of a file
//   delete PATH                       removes a name (the record goes when its last name does)
//   fragment PATH PIECES MTIME_NS     a file of PIECES clusters, each in a run of its own (fills the
//                                     volume for a moment: give it a small volume)
//   journal ID FIRST_USN J_FILE       $Extend/$UsnJrnl with $Max (ID, FIRST_USN) and $J = J_FILE
// Exit status 0 on success; 1 with a message on standard error otherwise.
// The library's headers expect what its own build's config.h would have included.
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

// The headers declare C functions without saying so.
extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/runlist.h>
#include <ntfs-3g/ntfstime.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

struct FileFacts {
    long long size = 0;
    long long mtime_ns = 0;
    unsigned long long record = 0;
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "ntfs_fixture: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// An owned UTF-16 name from UTF-8.
struct Name {
    ntfschar* units = nullptr;
    int length = 0;
    explicit Name(const std::string& utf8) {
        length = ntfs_mbstoucs(utf8.c_str(), &units);
        if (length < 0) fail("cannot convert name " + utf8);
    }
    ~Name() { std::free(units); }
};

ntfs_inode* open_path(ntfs_volume* vol, const std::string& path) {
    ntfs_inode* ni = ntfs_pathname_to_inode(vol, nullptr, path.c_str());
    if (!ni) fail("cannot open " + path);
    return ni;
}

void set_times(ntfs_inode* ni, long long mtime_ns) {
    struct timespec ts;
    ts.tv_sec = mtime_ns / 1000000000;
    ts.tv_nsec = mtime_ns % 1000000000;
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        --ts.tv_sec;
    }
    const ntfs_time t = timespec2ntfs(ts);
    ni->creation_time = t;
    ni->last_data_change_time = t;
    ni->last_mft_change_time = t;
    ni->last_access_time = t;
    NInoSetDirty(ni);
    NInoFileNameSetDirty(ni);
}

void write_data(ntfs_inode* ni, long long offset, const std::vector<char>& bytes, ntfschar* stream = AT_UNNAMED,
                int stream_length = 0) {
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, stream, stream_length);
    if (!na) fail("cannot open a data stream");
    long long done = 0;
    while (done < static_cast<long long>(bytes.size())) {
        const s64 n = ntfs_attr_pwrite(na, offset + done, static_cast<s64>(bytes.size()) - done, bytes.data() + done);
        if (n <= 0) fail("cannot write data");
        done += n;
    }
    ntfs_attr_close(na);
}

ntfs_inode* create(ntfs_volume* vol, const std::string& path, mode_t type) {
    ntfs_inode* dir = open_path(vol, parent_of(path));
    Name name(name_of(path));
    ntfs_inode* ni = ntfs_create(dir, const_cpu_to_le32(0), name.units, static_cast<u8>(name.length), type);
    if (!ni) fail("cannot create " + path);
    if (ntfs_inode_close(dir)) fail("cannot close " + parent_of(path));
    return ni;
}

std::vector<char> pattern(long long size, const std::string& seed) {
    std::vector<char> out(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(seed[i % seed.size()] + i / 7);
    return out;
}

void close_inode(ntfs_inode* ni, const std::string& path) {
    if (ntfs_inode_close(ni)) fail("cannot close " + path);
}

class Fixture {
public:
    explicit Fixture(ntfs_volume* vol) : vol_(vol) {}

    void run(std::istream& in) {
        std::string line;
        while (std::getline(in, line)) {
            const std::vector<std::string> f = fields(line);
            if (f.empty() || f[0].empty() || f[0][0] == '#') continue;
            const std::string& op = f[0];
            if (op == "mkdir" && f.size() == 2) {
                close_inode(create(vol_, f[1], S_IFDIR), f[1]);
            } else if (op == "file" && f.size() == 4) {
                make_file(f[1], std::stoll(f[2]), std::stoll(f[3]));
            } else if (op == "link" && f.size() == 3) {
                link(f[1], f[2]);
            } else if (op == "delete" && f.size() == 2) {
                remove(f[1]);
            } else if (op == "fragment" && f.size() == 4) {
                fragment(f[1], std::stoll(f[2]), std::stoll(f[3]));
            } else if (op == "journal" && f.size() == 4) {
                journal(std::stoull(f[1]), std::stoll(f[2]), f[3]);
            } else {
                errno = EINVAL;
                fail("bad script line: " + line);
            }
        }
    }

    void print() const {
        for (const auto& [path, f] : files_) {
            const long long sec = f.mtime_ns >= 0 ? f.mtime_ns / 1000000000 : (f.mtime_ns - 999999999) / 1000000000;
            const long long nsec = f.mtime_ns - sec * 1000000000;
            std::printf("%s\t%lld\t%lld.%09lld\t%llu\n", path.c_str(), f.size, sec, nsec, f.record);
        }
    }

private:
    static std::vector<std::string> fields(const std::string& line) {
        std::vector<std::string> out;
        std::size_t at = 0;
        for (;;) {
            const auto tab = line.find('\t', at);
            out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) return out;
            at = tab + 1;
        }
    }

    void make_file(const std::string& path, long long size, long long mtime) {
        ntfs_inode* ni = create(vol_, path, S_IFREG);
        if (size > 0) write_data(ni, 0, pattern(size, path));
        set_times(ni, mtime);
        files_[path] = FileFacts{size, mtime, ni->mft_no};
        close_inode(ni, path);
    }

    void link(const std::string& from, const std::string& to) {
        ntfs_inode* ni = open_path(vol_, from);
        ntfs_inode* dir = open_path(vol_, parent_of(to));
        Name name(name_of(to));
        if (ntfs_link(ni, dir, name.units, static_cast<u8>(name.length))) fail("cannot link " + to);
        close_inode(dir, parent_of(to));
        close_inode(ni, from);
        files_[to] = files_.at(from);
    }

    void remove(const std::string& path) {
        ntfs_inode* ni = open_path(vol_, path);
        ntfs_inode* dir = open_path(vol_, parent_of(path));
        Name name(name_of(path));
        // ntfs_delete closes both inodes, whatever it returns.
        if (ntfs_delete(vol_, path.c_str(), ni, dir, name.units, static_cast<u8>(name.length)))
            fail("cannot delete " + path);
        files_.erase(path);
    }

    // Fills the free space with one-cluster files, frees every other one, and then writes the
    // file one cluster at a time, so each cluster lands in a hole of its own. Meant for a small
    // volume of its own: the fill takes the whole volume for a moment.
    void fragment(const std::string& path, long long pieces, long long mtime) {
        const long long cluster = vol_->cluster_size;
        const std::string fill = "/.fragment-fill";
        close_inode(create(vol_, fill, S_IFDIR), fill);
        const std::vector<char> block = pattern(cluster, path);
        std::vector<std::pair<long long, std::string>> fillers;  // (cluster, path)
        for (int i = 0; i < 200000; ++i) {
            const std::string f = fill + "/" + std::to_string(i);
            ntfs_inode* dir = open_path(vol_, fill);
            Name name(std::to_string(i));
            ntfs_inode* fi = ntfs_create(dir, const_cpu_to_le32(0), name.units, static_cast<u8>(name.length), S_IFREG);
            close_inode(dir, fill);
            if (!fi) break;
            ntfs_attr* na = ntfs_attr_open(fi, AT_DATA, AT_UNNAMED, 0);
            const bool full = !na || ntfs_attr_pwrite(na, 0, cluster, block.data()) != cluster ||
                              ntfs_attr_map_whole_runlist(na) || !na->rl;
            fillers.emplace_back(full ? -1 : static_cast<long long>(na->rl[0].lcn), f);
            if (na) ntfs_attr_close(na);
            close_inode(fi, f);
            if (full) break;
        }
        // Free clusters that have no freed neighbour: each is a hole of one cluster.
        std::sort(fillers.begin(), fillers.end());
        std::vector<std::string> kept;
        long long last_freed = -10;
        for (const auto& [lcn, f] : fillers) {
            if (lcn >= 0 && lcn > last_freed + 1) {
                remove(f);
                last_freed = lcn;
            } else {
                kept.push_back(f);
            }
        }
        ntfs_inode* ni = create(vol_, path, S_IFREG);
        for (long long i = 0; i < pieces; ++i) write_data(ni, i * cluster, block);
        set_times(ni, mtime);
        files_[path] = FileFacts{pieces * cluster, mtime, ni->mft_no};
        close_inode(ni, path);
        for (const auto& f : kept) remove(f);
        remove(fill);
    }

    void journal(unsigned long long id, long long first_usn, const std::string& j_file) {
        std::ifstream in(j_file, std::ios::binary);
        if (!in) fail("cannot read " + j_file);
        std::vector<char> j((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ntfs_inode* extend = open_path(vol_, "/$Extend");
        Name name("$UsnJrnl");
        ntfs_inode* ni = ntfs_create(extend, const_cpu_to_le32(0), name.units, static_cast<u8>(name.length), S_IFREG);
        if (!ni) fail("cannot create $UsnJrnl");
        close_inode(extend, "/$Extend");
        unsigned char max[32] = {};
        const unsigned long long max_size = 32ull << 20, delta = 4ull << 20;
        std::memcpy(max, &max_size, 8);
        std::memcpy(max + 8, &delta, 8);
        std::memcpy(max + 16, &id, 8);
        std::memcpy(max + 24, &first_usn, 8);
        Name max_name("$Max");
        if (ntfs_attr_add(ni, AT_DATA, max_name.units, static_cast<u8>(max_name.length), max, sizeof max))
            fail("cannot add $Max");
        Name j_name("$J");
        if (ntfs_attr_add(ni, AT_DATA, j_name.units, static_cast<u8>(j_name.length), nullptr, 0))
            fail("cannot add $J");
        // Bytes before the first USN's page were purged; only the rest is written.
        const long long start = std::min<long long>(first_usn / 4096 * 4096, static_cast<long long>(j.size()));
        if (start < static_cast<long long>(j.size())) {
            std::vector<char> tail(j.begin() + start, j.end());
            write_data(ni, start, tail, j_name.units, j_name.length);
        }
        ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, j_name.units, j_name.length);
        if (!na || ntfs_attr_truncate(na, static_cast<s64>(j.size()))) fail("cannot size $J");
        ntfs_attr_close(na);
        close_inode(ni, "$UsnJrnl");
    }

    ntfs_volume* vol_;
    std::map<std::string, FileFacts> files_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ntfs_fixture IMAGE < SCRIPT\n");
        return 1;
    }
    ntfs_set_char_encoding("C.UTF-8");
    ntfs_volume* vol = ntfs_mount(argv[1], NTFS_MNT_NONE);
    if (!vol) fail(std::string("cannot open ") + argv[1]);
    Fixture fixture(vol);
    fixture.run(std::cin);
    if (ntfs_umount(vol, FALSE)) fail("cannot close the volume");
    fixture.print();
    return 0;
}
