// What a folder's sidecar costs to read and to rewrite, up to the size bound: the scan's import of the
// folder and a rating written into it (the sidecar's read-modify-write), each in a child process of
// its own, against the floor of reading the file's bytes alone. Sidecars of ordinary shape (many
// rated and tagged files; faces with their vectors as the face run writes them) and hostile ones
// (tiny values by the million in a member the program does not know or in one it does, one long
// string, a vector of millions of numbers) are made once per size in /tmp/kestil-bench-sidecar-<MiB>.
// It prints, per sidecar and step, the time, the peak memory the step added over its process's start
// and that peak as a multiple of the file's size, and what the step answered.
//
//   build/bench/sidecar/kestil_bench_sidecar [--mib N] [--case NAME] [--keep] [--profile STEP]
//
// --profile runs only that step (read, import or write), in the benchmark's own process, for a
// memory or time profiler.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/in_child.h"
#include "userdata/sidecar/file_io.h"
#include "userdata/sidecar/format.h"
#include "userdata/sidecar/import.h"
#include "userdata/sidecar/sidecar_writers.h"

namespace fs = std::filesystem;
using namespace kestil;

namespace {

using Clock = std::chrono::steady_clock;

// Writes a sidecar in pieces, so that making a large one holds little of it.
class Out {
public:
    explicit Out(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}
    ~Out() {
        if (file_) std::fclose(file_);
    }
    Out& operator<<(std::string_view s) {
        std::fwrite(s.data(), 1, s.size(), file_);
        written_ += s.size();
        return *this;
    }
    std::size_t written() const { return written_; }
    bool ok() const { return file_ != nullptr; }

private:
    std::FILE* file_;
    std::size_t written_ = 0;
};

// `unit` repeated (separated by commas) until the file holds about `bytes`.
void repeat(Out& out, std::string_view unit, std::size_t bytes) {
    std::string chunk;
    for (int i = 0; i < 4096; ++i) {
        if (i > 0) chunk += ',';
        chunk += unit;
    }
    bool first = true;
    while (out.written() + chunk.size() + 64 < bytes) {
        if (!first) out << ",";
        out << chunk;
        first = false;
    }
}

constexpr std::string_view kRated = "{\"files\":{\"a.jpg\":{\"rating\":3";

// The ordinary shapes, laid out as the program writes them.
// "a.jpg", the file the write step rates, comes last: the names are in byte order, as written.
constexpr std::string_view kRatedLast = "\n    \"a.jpg\": {\n      \"rating\": 3\n    }\n  },\n  \"version\": 1\n}";

void make_ratings(Out& out, std::size_t bytes) {
    out << "{\n  \"files\": {";
    char name[64];
    for (long i = 0; out.written() + 200 < bytes; ++i) {
        std::snprintf(name, sizeof name, "IMG_%08ld.jpg", i);
        out << "\n    \"" << name << "\": {\n      \"rating\": " << std::to_string(1 + i % 5)
            << ",\n      \"tags\": [\n        \"family\",\n        \"holiday\"\n      ]\n    },";
    }
    out << kRatedLast;
}

void make_faces(Out& out, std::size_t bytes) {
    out << "{\n  \"files\": {";
    std::string face = "{\n          \"bbox\": [\n            0.10000000149011612,\n            0.20000000298023224,\n"
                       "            0.30000001192092896,\n            0.4000000059604645\n          ],\n"
                       "          \"embedding\": [";
    for (int k = 0; k < 128; ++k) face += std::string(k ? "," : "") + "\n            -0.012345678918063641";
    face += "\n          ],\n          \"ignored\": false,\n          \"name\": null,\n          \"person_key\": null\n"
            "        }";
    char name[64];
    for (long i = 0; out.written() + 8 * face.size() + 400 < bytes; ++i) {
        std::snprintf(name, sizeof name, "IMG_%08ld.jpg", i);
        out << "\n    \"" << name << "\": {\n      \"face_scan\": {\n        \"faces\": [\n          ";
        for (int f = 0; f < 8; ++f) out << (f ? ",\n          " : "") << face;
        out << "\n        ],\n        \"model_rev\": 1,\n        \"mtime_ns\": 1,\n        \"size\": 1\n      }\n    },";
    }
    out << kRatedLast;
}

// A case that writes the rated file's start and `head`, then `unit` repeated up to the size,
// then `tail`.
std::function<void(Out&, std::size_t)> filled(std::string head, std::string unit, std::string tail) {
    return [head = std::move(head), unit = std::move(unit), tail = std::move(tail)](Out& o, std::size_t n) {
        o << kRated << head;
        repeat(o, unit, n);
        o << tail;
    };
}

struct Case {
    const char* name;
    std::function<void(Out&, std::size_t)> make;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"ratings", make_ratings},
        {"faces", make_faces},
        {"unknown-objects", filled("}},\"junk\":[", "{}", "]}")},
        {"entry-objects", filled(",\"junk\":[", "{}", "]}}}")},
        {"unknown-numbers", filled("}},\"junk\":[", "0", "]}")},
        {"long-string",
         [](Out& o, std::size_t n) {
             o << kRated << "}},\"padding\":\"";
             const std::string chunk(1 << 20, 'x');
             while (o.written() + chunk.size() + 64 < n) o << chunk;
             o << "\"}";
         }},
        {"edit-objects", filled(",\"edit\":{\"fill\":0.5,\"junk\":[", "{}", "]}}}}")},
        {"embedding-numbers",
         filled(",\"face_scan\":{\"size\":1,\"mtime_ns\":1,\"model_rev\":1,\"faces\":[{"
                "\"bbox\":[0,0,0,0],\"ignored\":false,\"embedding\":[",
                "0", "]}]}}}}")},
        {"tags-strings",
         [](Out& o, std::size_t n) {
             o << kRated << "}";
             std::string tags = "[";
             for (int i = 0; i < 1000; ++i) tags += i ? ",\"\"" : "\"\"";
             tags += "]";
             char name[64];
             for (long i = 0; o.written() + tags.size() + 64 < n; ++i) {
                 std::snprintf(name, sizeof name, ",\"%ld\":{\"tags\":", i);
                 o << name << tags << "}";
             }
             o << "}}";
         }},
    };
    return all;
}

struct Figures {
    double seconds = 0;
    long start_kib = 0, peak_kib = 0;
    char answer[200] = {};
};

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void set_answer(Figures& f, const std::string& text) { std::snprintf(f.answer, sizeof f.answer, "%s", text.c_str()); }

// The step, in this process.
Figures run_step(const std::string& step, const std::string& folder) {
    Figures f;
    f.start_kib = peak_rss_kib();
    const auto t = Clock::now();
    if (step == "read") {
        auto text = sidecar::read_sidecar_text(sidecar::sidecar_path(folder));
        set_answer(f, text ? std::to_string(text->size()) + " bytes" : "failed: " + text.error().chain());
    } else if (step == "import") {
        auto r = sidecar::import_folder_sidecar({folder, 1, std::nullopt});
        if (r.state == sidecar::SidecarImportState::Failed)
            set_answer(f, "failed: " + r.error->chain());
        else
            set_answer(f, std::to_string(r.file_states.size()) + " states, " + std::to_string(r.face_scans.size()) +
                              " face scans");
    } else {
        auto r = sidecar::sidecar_set_rating(folder, {{"a.jpg", 4}});
        set_answer(f, r ? std::string("written") : "failed: " + r.error().chain());
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - t).count();
    f.peak_kib = peak_rss_kib();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = 127;
    std::string only;
    bool keep = false;
    std::string profile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc) mib = std::stoul(argv[++i]);
        else if (a == "--case" && i + 1 < argc) only = argv[++i];
        else if (a == "--keep") keep = true;
        else if (a == "--profile" && i + 1 < argc) profile = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--mib N] [--case NAME] [--keep] [--profile STEP]\n", argv[0]);
            return 2;
        }
    }
    const std::string root = "/tmp/kestil-bench-sidecar-" + std::to_string(mib);
    std::printf("[report] sidecar bench: %zu MiB sidecars in %s\n", mib, root.c_str());
    std::printf("[report] %-18s %-7s %9s %10s %8s  %s\n", "sidecar", "step", "seconds", "peak MiB", "x size",
                "answer");
    for (const auto& c : cases()) {
        if (!only.empty() && only != c.name) continue;
        const std::string folder = root + "/" + c.name;
        fs::create_directories(folder);
        std::size_t size = 0;
        {
            Out out(sidecar::sidecar_path(folder));
            if (!out.ok()) return 1;
            c.make(out, mib << 20);
            size = out.written();
        }
        if (!profile.empty()) {
            const Figures f = run_step(profile, folder);
            std::printf("[report] %-18s %-7s %9.2f  %s\n", c.name, profile.c_str(), f.seconds, f.answer);
            continue;
        }
        for (const char* step : {"read", "import", "write"}) {
            Figures f;
            long child_peak_kib = 0;
            if (!bench::run_in_child([&] { return run_step(step, folder); }, [](const Figures&) { return true; }, f,
                                     child_peak_kib)) {
                std::printf("[report] %-18s %-7s the step's process failed\n", c.name, step);
                continue;
            }
            const double peak_mib = static_cast<double>(f.peak_kib - f.start_kib) / 1024.0;
            std::printf("[report] %-18s %-7s %9.2f %10.1f %8.2f  %s\n", c.name, step, f.seconds, peak_mib,
                        peak_mib / (static_cast<double>(size) / (1 << 20)), f.answer);
            std::fflush(stdout);
        }
    }
    if (!keep) fs::remove_all(root);
    return 0;
}
