// A library with real photo files and a runtime state whose worker is a Python stand-in that
// speaks the scan protocol: it embeds a plain-colour photo on the axis of its colour and the
// prompt of each colour concept on the same axis, so red photos are tagged "red". The stand-in
// reads its behaviour from stand-in.json beside it (device, batch protocol and size, how it
// answers the labels request, a fatal reply, a hanging shutdown) and logs every request.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/tags/runtime/auto_tag_runtime_state.h"
#include "analysis/tags/runtime/scan_session.h"
#include "media/imaging/jpeg_turbo.h"
#include "tests/analysis/runtime/worker_rig.h"
#include "tests/support/library_fixture.h"

namespace kestil::testing {

// Sends one ready line, then answers one JSON line at a time. An images_bytes line is followed by
// raw image bytes, read by their lengths from the same buffered stream. json, sys, time and send
// are used without an import, so they must be in place before this text runs. Pictures are shrunk
// to one pixel and the strongest channel picks the axis: 0 red, 1 blue, 2 green. Labels outside
// the three colours go to axis 3 or above, so they cannot match a photo. hang_at and fatal_at
// count image requests, not images.
inline constexpr const char* kScanStandIn = R"PY(
import io, os, struct
from PIL import Image
here = os.path.dirname(os.path.abspath(__file__))
config = json.load(open(os.path.join(here, "stand-in.json")))
log = open(os.path.join(here, "requests.log"), "a")
AXES = {"赤": 0, "青": 1, "緑": 2, "red": 0, "blue": 1, "green": 2}
def axis(k, n=768):
    v = [0.0] * n
    v[k] = 1.0
    return v
def label_axis(i, text):
    for word, k in AXES.items():
        if text == "写真に" + word + "が写っています。":
            return k
    return 3 + i % 760
def image_axis(data):
    r, g, b = Image.open(io.BytesIO(data)).convert("RGB").resize((1, 1)).getpixel((0, 0))
    return 0 if r >= max(g, b) else (1 if b >= g else 2)
def write_cache(path, key, labels):
    header = json.dumps({"format": 1, "cache_key": key, "count": len(labels), "dimensions": 768}).encode()
    with open(path + ".tmp", "wb") as f:
        f.write(b"ORMTXT01" + struct.pack("<I", len(header)) + header)
        for i, text in enumerate(labels):
            row = [0.0] * 768
            row[label_axis(i, text)] = 1.0
            f.write(struct.pack("<768f", *row))
    os.replace(path + ".tmp", path)
def note(request):
    request = dict(request)
    if "labels" in request:
        request["labels"] = len(request["labels"])
    log.write(json.dumps(request) + "\n")
    log.flush()
if config.get("daemonize"):
    # Leaves the process group in a new session, as a daemon would; the starter exits.
    if os.fork() > 0:
        os._exit(0)
    os.setsid()
    with open(os.path.join(here, "daemon.pid"), "w") as f:
        f.write(str(os.getpid()))
device = config.get("device", "cpu")
send({"type": "ready", "revision": config.get("revision", "914f7f89142e33e77833254d9c9b90c3cef7303b"),
      "device": device, "batch_protocol": config.get("protocol", "images-bytes-v1"),
      "image_batch_size": config.get("batch", 1)})
images_seen = 0
if config.get("silent_after_ready"):
    time.sleep(600)  # reads and answers nothing more
while True:
    line = sys.stdin.buffer.readline()
    if not line:
        break
    request = json.loads(line)
    note(request)
    kind = request["type"]
    if kind == "labels":
        labels = request["labels"]
        mode = config.get("labels", "cache")
        if mode == "embeddings":
            send({"type": "labels", "device": device,
                  "embeddings": [[1 if j == label_axis(i, t) else 0 for j in range(768)] for i, t in enumerate(labels)]})
        else:
            stale = mode == "stale_always" or (mode == "stale_once" and not request.get("force_rebuild"))
            write_cache(request["cache_path"], "other-key" if stale else "key-1", labels)
            send({"type": "labels", "device": device, "cache_key": "key-1"})
    elif kind in ("images_bytes", "image"):
        images_seen += 1
        if config.get("hang_at") == images_seen:
            time.sleep(600)
        if config.get("fatal_at") == images_seen:
            send({"type": "error", "fatal": True, "message": "out of memory"})
            sys.exit(1)
        if kind == "image":
            send({"type": "image", "embedding": axis(image_axis(open(request["path"], "rb").read()))})
        else:
            chunks = [sys.stdin.buffer.read(n) for n in request["lengths"]]
            send({"type": "images", "device": device, "embeddings": [axis(image_axis(c)) for c in chunks],
                  "errors": [None] * len(chunks)})
    elif kind == "query":
        width = config.get("query_width", 768)
        send({"type": "query_embedding", "embedding": axis(AXES.get(request["query"], 5), width)})
    elif kind == "shutdown":
        send({"type": "stopped"})
        if config.get("hang_on_shutdown"):
            time.sleep(30)
        sys.exit(0)
)PY";

struct Rgb {
    std::uint8_t r, g, b;
};
// In each colour one channel stands far above the others, so the small losses of JPEG cannot move
// a photo to another axis. Here 230 against 20 gives axis 0.
inline constexpr Rgb kRed{230, 20, 20};
inline constexpr Rgb kBlue{20, 40, 220};
inline constexpr Rgb kGreen{20, 170, 40};

class ScanRig : public LibraryFixture {
public:
    // The id of the single folder row that the photo rows point to.
    static constexpr std::int64_t kFolder = 1;

    ScanRig() : worker_(kScanStandIn) {
        std::filesystem::create_directories(folder());
        add_folder(kFolder, folder(), "photos", "a");
        tags::AutoTagRuntimeInit init;
        init.layout = tags::auto_tag_layout(dir(), worker_.script());
        // The layout is read here for the last time before init is moved into the state.
        std::filesystem::create_directories(init.layout.folder);
        state = std::make_shared<tags::AutoTagRuntimeState>(std::move(init));
        configure({});
    }

    std::string folder() const { return dir() + "/photos"; }
    std::string path(const std::string& name) const { return folder() + "/" + name; }

    void configure(const nlohmann::json& config) {
        // Replaces the whole configuration: keys from an earlier call are gone and fall back to
        // the script's defaults. An empty argument arrives as JSON null and is written as an empty
        // object. The script reads the file once at its start, so a change counts from the next
        // worker on.
        std::ofstream(worker_.dir.file("stand-in.json")) << (config.is_object() ? config.dump() : "{}");
    }

    tags::ScanSettings settings(bool bytes = true) const {
        return tags::ScanSettings{test_python(), std::string("cpu"), bytes};
    }

    // A plain-colour JPEG (its width makes each file distinct) indexed with its real size and time.
    std::int64_t photo(std::int64_t id, Rgb colour, int kind = 0) {
        // Photo 1 is 41 by 30 pixels, photo 2 is 42 by 30, so two photos of one colour still
        // differ in content.
        imaging::RgbImage image{static_cast<std::uint32_t>(40 + id), 30, {}};
        for (std::uint32_t i = 0; i < image.width * image.height; ++i)
            image.pixels.insert(image.pixels.end(), {colour.r, colour.g, colour.b});
        auto jpeg = imaging::encode_jpeg(image, 90);
        EXPECT_TRUE(jpeg.ok());
        return file(id, std::string(jpeg->begin(), jpeg->end()), kind);
    }

    // Any bytes under a photo's name, indexed as they are on disk.
    std::int64_t file(std::int64_t id, const std::string& bytes, int kind = 0) {
        const std::string name = "p" + std::to_string(id) + ".jpg";
        // The stream is a temporary and closes at the end of the statement, so the stat below sees
        // the full size.
        std::ofstream(path(name), std::ios::binary) << bytes;
        struct stat st {};
        EXPECT_EQ(::stat(path(name).c_str(), &st), 0);
        MediaSpec m;
        m.id = id;
        m.folder_id = kFolder;
        m.filename = name;
        m.kind = kind;
        // Size and time come from the file itself, so row and file agree until a test changes the
        // file. The search test relies on this when it appends to a photo.
        m.size = st.st_size;
        m.mtime = st.st_mtim.tv_sec;
        // Whole seconds become nanoseconds before the rest is added: 5 s and 7 ns give 5000000007.
        m.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        m.taken_at = id;
        add_media(m);
        return id;
    }

    // The script opens the log for appending, so the next worker continues in the emptied file.
    void clear_requests() { std::ofstream(worker_.dir.file("requests.log"), std::ios::trunc); }

    // The requests the stand-in received since the last clear, in order.
    std::vector<nlohmann::json> requests() const {
        // The log keeps only the number of labels, so "labels" is a count here and not a list.
        // Before the first worker there is no log and the result is empty. The script flushes
        // after each line, so the log can also be read while a worker runs.
        std::vector<nlohmann::json> out;
        std::ifstream in(worker_.dir.file("requests.log"));
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::vector<std::string> request_types() const {
        std::vector<std::string> out;
        for (const auto& r : requests()) out.push_back(r["type"]);
        return out;
    }

    // concept ids by media id, with their status.
    std::map<std::int64_t, std::map<std::string, std::string>> tags() {
        // A photo without a tag has no entry at all, so the size of the map is the number of
        // tagged photos.
        std::map<std::int64_t, std::map<std::string, std::string>> out;
        auto st = lib().prepare("SELECT media_id, concept_id, status FROM auto_tag");
        while (*st->step() == db::Step::Row) out[st->column_int(0)][st->column_text(1)] = st->column_text(2);
        return out;
    }
    std::optional<std::string> scan_state(std::int64_t id) {
        // State and error are joined by a colon, as in "error:photo_not_image_html". COALESCE
        // keeps a row without an error from turning the whole text into NULL: a complete row reads
        // "complete:". No row gives no value.
        auto st = lib().prepare("SELECT state || ':' || COALESCE(error, '') FROM auto_tag_scan WHERE media_id=?1");
        st->bind(1, id);
        if (*st->step() != db::Step::Row) return std::nullopt;
        return st->column_text(0);
    }

    // Returns a copy made under the lock, so later changes by a scan do not reach it.
    tags::AutoTagStatus status() { return *state->status.lock(); }
    void run(const std::vector<std::int64_t>& ids, bool bytes = true) {
        tags::run_auto_tag_scan(*state, ids, settings(bytes));
    }

    // Shared, because the search provider takes the pointer too, and public, so tests can set the
    // status and the stop and shutdown flags directly.
    std::shared_ptr<tags::AutoTagRuntimeState> state;

private:
    WorkerRig worker_;
};

}  // namespace kestil::testing
