// The worker channel against scripted stand-in workers: start and environment, every
// request and reply kind with its exact bytes, and the faults of the channel itself.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "analysis/tags/runtime/worker_replies.h"
#include "analysis/tags/runtime/worker_requests.h"
#include "analysis/tags/runtime/worker_slot.h"
#include "tests/analysis/runtime/worker_rig.h"

using namespace kestil;
using namespace kestil::tags;
using kestil::testing::eventually;
using kestil::testing::process_running;
using kestil::testing::WorkerRig;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Long enough for a slow interpreter start. Tests of the limit itself pass their own.
constexpr milliseconds kLimit{20000};

// A failed read is recorded and gives a null value, so the caller's comparisons fail too instead
// of working on an old reply.
nlohmann::json read_json(WorkerRig& rig, WorkerSession& s, milliseconds limit = kLimit) {
    auto line = read_worker_json_line(*rig.state, s.lines, limit);
    EXPECT_TRUE(line.ok()) << line.error();
    return line.ok() ? *line : nlohmann::json();
}

std::string read_error(WorkerRig& rig, WorkerSession& s, milliseconds limit = kLimit) {
    auto line = read_worker_json_line(*rig.state, s.lines, limit);
    EXPECT_FALSE(line.ok());
    return line.ok() ? std::string("(a reply)") : line.error();
}

// The helper returns a value, so it cannot use ASSERT, which needs a void function. The session is
// moved out to the caller.
WorkerSession start(WorkerRig& rig, const WorkerLaunch& launch) {
    auto s = start_worker_process(*rig.state, launch);
    EXPECT_TRUE(s.ok()) << s.error();
    return std::move(s).value();
}

WorkerSession start(WorkerRig& rig) { return start(rig, rig.launch()); }

// Answers every request kind; each reply carries the request line exactly as it came.
constexpr const char* kEchoWorker = R"(
send({"type": "ready", "revision": "r1", "device": "cpu", "argv": sys.argv[1:],
      "env": {k: os.environ.get(k) for k in ("HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE", "PYTHONUTF8",
                                             "HF_HUB_DISABLE_TELEMETRY", "ORMELA_AUTO_TAG_DEVICE")}})
while True:
    raw = sys.stdin.buffer.readline()
    if not raw:
        break
    req = json.loads(raw)
    kind = req["type"]
    if kind == "labels":
        send({"type": "labels", "raw": raw.decode(), "device": "cpu",
              "embeddings": [[float(len(t)), 0.5] for t in req["labels"]]})
    elif kind == "image":
        send({"type": "image", "raw": raw.decode(), "embedding": [0.25, -1.5]})
    elif kind == "images_bytes":
        data = sys.stdin.buffer.read(sum(req["lengths"]))
        nxt = sys.stdin.buffer.peek(1)[:1] if hasattr(sys.stdin.buffer, "peek") else b""
        send({"type": "images", "raw": raw.decode(), "data": data.decode("latin-1"), "next": nxt.decode("latin-1"),
              "embeddings": [[1.0] if n else None for n in req["lengths"]],
              "errors": [None if n else "image_decode_failed: empty" for n in req["lengths"]]})
    elif kind == "query":
        send({"type": "query_embedding", "raw": raw.decode(), "embedding": [3.0]})
    elif kind == "shutdown":
        send({"type": "stopped", "raw": raw.decode()})
        sys.exit(0)
)";

}  // namespace

TEST(WorkerProtocol, ScanWorkerStartsWithItsArgumentsAndEnvironment) {
    ::setenv("HF_HUB_OFFLINE", "0", 1);  // the scan sets it; the set-up removes it
    // The variable is set to "0" before the worker starts, so the "1" it reports cannot be
    // inherited: the launch must have replaced it.
    WorkerRig rig(kEchoWorker);
    auto launch = rig.launch();
    launch.device = "auto";
    WorkerSession s = start(rig, launch);
    auto ready = read_json(rig, s);
    EXPECT_EQ(ready["type"], "ready");
    EXPECT_EQ(ready["argv"], nlohmann::json({"scan", "--model-dir", rig.state->layout.model_dir}));
    EXPECT_EQ(ready["env"], nlohmann::json({{"HF_HUB_OFFLINE", "1"},
                                            {"TRANSFORMERS_OFFLINE", "1"},
                                            {"PYTHONUTF8", "1"},
                                            {"HF_HUB_DISABLE_TELEMETRY", "1"},
                                            {"ORMELA_AUTO_TAG_DEVICE", "auto"}}));
    EXPECT_GT(rig.registered_pid(), 0);
    ASSERT_TRUE(send_worker_request(s, {{"type", "shutdown"}}).ok());
    // The code 0 means that the worker left by itself in time; one that has to be killed gives no
    // code. Either way the slot is emptied, hence the pid of -1 below.
    EXPECT_EQ(wait_current_process_exit(*rig.state, milliseconds(5000)), std::optional<std::uint32_t>(0));
    EXPECT_EQ(rig.registered_pid(), -1);
    ::unsetenv("HF_HUB_OFFLINE");
}

TEST(WorkerProtocol, EveryRequestKindIsWrittenCompactlyInNameOrderAndAnswered) {
    WorkerRig rig(kEchoWorker);
    WorkerSession s = start(rig);
    ASSERT_EQ(read_json(rig, s)["type"], "ready");

    struct Case {
        nlohmann::json request;
        std::string line;
        std::string reply_type;
    };
    const std::vector<Case> cases = {
        {{{"type", "labels"},
          {"labels", {"写真に猫が写っています。", "b"}},
          {"cache_path", "/x/text-embeddings.bin"},
          {"model_revision", "914f"},
          {"vocab_rev", 6},
          {"vocab_hash", "0123456789abcdef"},
          {"locale", "ja"},
          {"prompt_version", "ja-photo-classification-v1"}},
         R"({"cache_path":"/x/text-embeddings.bin","labels":["写真に猫が写っています。","b"],"locale":"ja",)"
         R"("model_revision":"914f","prompt_version":"ja-photo-classification-v1","type":"labels",)"
         R"("vocab_hash":"0123456789abcdef","vocab_rev":6})"
         "\n",
         "labels"},
        {{{"type", "image"}, {"path", "/photos/a b.jpg"}}, "{\"path\":\"/photos/a b.jpg\",\"type\":\"image\"}\n", "image"},
        {{{"type", "query"}, {"query", "赤い花"}}, "{\"query\":\"赤い花\",\"type\":\"query\"}\n", "query_embedding"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Each request is answered before the next is sent, so a reply can be matched to its case
        // by order alone.
        ASSERT_TRUE(send_worker_request(s, c.request).ok());
        auto reply = read_json(rig, s);
        EXPECT_EQ(reply["type"], c.reply_type);
        EXPECT_EQ(reply["raw"], c.line);
    }

    // The image batch: the header, then exactly the bytes, then the next request at once.
    ASSERT_TRUE(send_image_batch(s, {"abc", "", "de\nfg"}).ok());
    // The shutdown goes out before the batch reply is read, so the worker can peek at what follows
    // the image bytes. It must find the "{" of this request; a separator after the images would
    // show up there instead.
    ASSERT_TRUE(send_worker_request(s, {{"type", "shutdown"}}).ok());
    auto images = read_json(rig, s);
    EXPECT_EQ(images["type"], "images");
    // The lengths count bytes, and the newline inside the third image is one of them: 3 + 0 + 5 =
    // 8 bytes, read as "abcde\nfg". The empty image sends nothing but keeps its place, so the null
    // and its error stand at index 1.
    EXPECT_EQ(images["raw"], "{\"lengths\":[3,0,5],\"type\":\"images_bytes\"}\n");
    EXPECT_EQ(images["data"], "abcde\nfg");
    EXPECT_EQ(images["next"], "{");
    EXPECT_EQ(images["embeddings"], nlohmann::json::parse("[[1.0],null,[1.0]]"));
    EXPECT_EQ(images["errors"][1], "image_decode_failed: empty");
    auto stopped = read_json(rig, s);
    EXPECT_EQ(stopped["type"], "stopped");
    EXPECT_EQ(stopped["raw"], "{\"type\":\"shutdown\"}\n");
    EXPECT_EQ(wait_current_process_exit(*rig.state, milliseconds(5000)), std::optional<std::uint32_t>(0));
}

TEST(WorkerProtocol, PrepareWorkerGetsNoInputAndItsLinesStream) {
    ::setenv("HF_HUB_OFFLINE", "1", 1);
    WorkerRig rig(R"(
stdin_end = sys.stdin.read() == ""
for i in range(40):
    send({"type": "stage", "stage": "download", "done": i, "total": 40, "unit": "bytes"})
send({"type": "prepared", "offline": os.environ.get("HF_HUB_OFFLINE"), "stdin_end": stdin_end,
      "device": os.environ.get("ORMELA_AUTO_TAG_DEVICE")})
)");
    // The script first reads its input to the end, so it could not send a line if its standard
    // input were left open.
    WorkerSession s = start(rig, rig.launch(WorkerMode::Prepare));
    EXPECT_FALSE(s.requests.has_value());
    // An ASSERT, because after one lost or repeated line every later number would be off as well.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(read_json(rig, s)["done"], i);
    auto last = read_json(rig, s);
    EXPECT_EQ(last["type"], "prepared");
    // Null means that the variable is absent in the worker, although it is "1" in this process:
    // preparing has to be able to download.
    EXPECT_TRUE(last["offline"].is_null());
    EXPECT_EQ(last["stdin_end"], true);
    EXPECT_EQ(last["device"], "cpu");
    EXPECT_EQ(wait_current_process_exit(*rig.state, milliseconds(5000)), std::optional<std::uint32_t>(0));
    ::unsetenv("HF_HUB_OFFLINE");
}

// The blanks, the tab and the carriage return before the newline are all JSON whitespace. The
// worker sleeps afterwards, so its exit cannot influence the read.
TEST(WorkerProtocol, RepliesMayCarryBlanksAndACarriageReturn) {
    WorkerRig rig(R"(
out.write('  {"type": "ready",\t"revision": "r"}  \r\n')
out.flush()
time.sleep(30)
)");
    WorkerSession s = start(rig);
    EXPECT_EQ(read_json(rig, s)["revision"], "r");
}

TEST(WorkerProtocol, MalformedLinesFailTheExchange) {
    // In order: plain text, an object cut short, a second value after a complete one, and 100000
    // nested arrays. The last is correct JSON by its grammar, so it has to be refused for its
    // depth.
    const std::vector<std::string> lines = {
        "print('loading the model...', flush=True)",
        "out.write('{\"type\": \"ready\"\\n'); out.flush()",
        "out.write('{\"type\": \"ready\"} {}\\n'); out.flush()",
        "out.write('[' * 100000 + ']' * 100000 + '\\n'); out.flush()",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        // The sleep keeps the worker alive, so the error can only come from the line and not from
        // an exit.
        WorkerRig rig(line + "\ntime.sleep(30)\n");
        WorkerSession s = start(rig);
        EXPECT_EQ(read_error(rig, s), kInvalidJsonResponse);
    }
}

TEST(WorkerProtocol, AnOverLongReplyEndsTheWorkerWithAClearError) {
    WorkerRig rig(R"(
send({"type": "ready"})
out.write('{"type": "labels", "pad": "' + 'x' * 300000 + '"}\n')
out.flush()
time.sleep(30)
)");
    auto launch = rig.launch();
    // The ready line fits under 65536 bytes and is read normally; the second line, with over
    // 300000, does not.
    launch.max_reply_line = 64 * 1024;
    WorkerSession s = start(rig, launch);
    EXPECT_EQ(read_json(rig, s)["type"], "ready");
    // The pid has to be taken now, because the failing read ends the worker and empties the slot.
    const long pid = rig.registered_pid();
    EXPECT_EQ(read_error(rig, s), kWorkerReplyTooLong);
    EXPECT_EQ(rig.registered_pid(), -1);
    EXPECT_FALSE(process_running(pid));
}

TEST(WorkerProtocol, AReplyAtTheCapIsStillRead) {
    // The pad is framed by 9 characters before it and 3 after it, newline included, so 65536 - 12
    // letters make a line of exactly 65536. A line that reaches the cap without passing it must
    // come through whole.
    WorkerRig rig(R"(
line = '{"pad": "' + 'x' * (65536 - 12) + '"}\n'
assert len(line) == 65536
out.write(line)
out.flush()
time.sleep(30)
)");
    auto launch = rig.launch();
    launch.max_reply_line = 64 * 1024;
    WorkerSession s = start(rig, launch);
    EXPECT_EQ(read_json(rig, s)["pad"].get<std::string>().size(), 65536u - 12);
}

TEST(WorkerProtocol, AWorkerThatDiesMidReplyIsSeenAtOnce) {
    WorkerRig rig(R"(
send({"type": "ready"})
read_request()
out.write('{"type": "labels", "embeddings": [[0.1, 0.')
out.flush()
os._exit(3)
)");
    // The script waits for a request before it writes half a reply, so the ready line is read
    // before the worker dies.
    WorkerSession s = start(rig);
    ASSERT_EQ(read_json(rig, s)["type"], "ready");
    ASSERT_TRUE(send_worker_request(s, {{"type", "labels"}, {"labels", {"a"}}}).ok());
    const auto started = Clock::now();
    EXPECT_EQ(read_error(rig, s), kInvalidJsonResponse);  // the cut line, as the last line
    // The first read handed out the unfinished line; only the next finds the output at its end.
    // The order matters, since text that arrived before the exit must not be lost.
    EXPECT_EQ(read_error(rig, s), kUnexpectedExit);
    // Half of the 20 second limit: both errors come from the end of the output and not from
    // waiting it out.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
    // The process stays for its owner, who takes its exit code.
    EXPECT_EQ(wait_current_process_exit(*rig.state, milliseconds(5000)), std::optional<std::uint32_t>(3));
}

TEST(WorkerProtocol, AWorkerThatExitsAfterReadyIsSeenBeforeTheLimit) {
    WorkerRig rig("send({'type': 'ready'})\n");
    WorkerSession s = start(rig);
    ASSERT_EQ(read_json(rig, s)["type"], "ready");
    const auto started = Clock::now();
    // The limit is 60 seconds and the bound 20, so passing means that the exit itself was noticed.
    EXPECT_EQ(read_error(rig, s, milliseconds(60000)), kUnexpectedExit);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
}

TEST(WorkerProtocol, AWorkerThatNeverAnswersIsEndedAtTheLimit) {
    WorkerRig rig("send({'type': 'ready'})\ntime.sleep(60)\n");
    WorkerSession s = start(rig);
    ASSERT_EQ(read_json(rig, s)["type"], "ready");
    const long pid = rig.registered_pid();
    const auto started = Clock::now();
    // The timeout does more than report: before the call returns the worker has been killed and
    // its slot emptied, which the checks below rely on without waiting.
    EXPECT_EQ(read_error(rig, s, milliseconds(400)), kResponseTimeout);
    EXPECT_GE(Clock::now() - started, milliseconds(400));
    EXPECT_EQ(rig.registered_pid(), -1);
    EXPECT_FALSE(process_running(pid));
}

TEST(WorkerProtocol, AStopWhileWaitingEndsTheWorkerPromptly) {
    WorkerRig rig("send({'type': 'ready'})\ntime.sleep(60)\n");
    WorkerSession s = start(rig);
    ASSERT_EQ(read_json(rig, s)["type"], "ready");
    const long pid = rig.registered_pid();
    // The flag is raised while the read below is already waiting, about 200 ms in. The read must
    // notice it during its wait, far ahead of its 20 second limit.
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(200));
        rig.state->stop_requested.store(true);
    });
    const auto started = Clock::now();
    EXPECT_EQ(read_error(rig, s), kOperationCancelled);
    stopper.join();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(process_running(pid));
}

TEST(WorkerProtocol, AStopOrShutdownBeforeRegistrationEndsTheNewWorker) {
    // Both ways to cancel are set before the start, and both must give the same error and leave no
    // worker behind.
    for (bool shutdown : {false, true}) {
        WorkerRig rig("send({'type': 'ready'})\ntime.sleep(60)\n");
        if (shutdown) signal_auto_tag_shutdown(*rig.state);
        else rig.state->stop_requested.store(true);
        auto s = start_worker_process(*rig.state, rig.launch());
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), kSetupCancelled);
        EXPECT_EQ(rig.registered_pid(), -1);
        // There is no session and no pid to ask about, so a leftover worker is looked for by its
        // script.
        EXPECT_EQ(kestil::testing::processes_running(rig.script()), 0);
    }
}

TEST(WorkerProtocol, AWorkerThatIgnoresShutdownIsKilledWithItsChildren) {
    WorkerRig rig(R"(
import subprocess
child = subprocess.Popen(["sleep", "60"])
send({"type": "ready", "child": child.pid})
while read_request() is not None:
    pass
time.sleep(60)
)");
    WorkerSession s = start(rig);
    auto ready = read_json(rig, s);
    const long pid = rig.registered_pid();
    const long child = ready["child"].get<long>();
    // Without this check, a child that never ran would pass the test at the end.
    ASSERT_TRUE(process_running(child));
    ASSERT_TRUE(send_worker_request(s, {{"type", "shutdown"}}).ok());
    s.requests.reset();  // closes its input: it still does not leave
    const auto started = Clock::now();
    // An empty result means that the worker did not leave within 500 ms and was killed, so there
    // is no exit code to report.
    EXPECT_EQ(wait_current_process_exit(*rig.state, milliseconds(500)), std::nullopt);
    EXPECT_GE(Clock::now() - started, milliseconds(500));
    EXPECT_EQ(rig.registered_pid(), -1);
    EXPECT_FALSE(process_running(pid));
    // The worker is gone as soon as the call returns, but its child is a separate process that may
    // take a moment to disappear. That it goes at all shows that the kill reaches the whole group.
    EXPECT_TRUE(eventually([&] { return !process_running(child); }));
}

TEST(WorkerProtocol, TheShutdownKillsTheGroupInPlaceAndTheOwnerReapsIt) {
    WorkerRig rig(R"(
import subprocess
child = subprocess.Popen(["sleep", "60"])
send({"type": "ready", "child": child.pid})
time.sleep(60)
)");
    WorkerSession s = start(rig);
    const long child = read_json(rig, s)["child"].get<long>();
    const long pid = rig.registered_pid();
    // The shutdown is signalled first, so that the owner's next read sees a cancellation and not a
    // worker that died unexpectedly.
    signal_auto_tag_shutdown(*rig.state);
    end_current_process_in_place(*rig.state);
    EXPECT_EQ(rig.registered_pid(), pid);  // left in the slot for its owner
    EXPECT_TRUE(eventually([&] { return !process_running(child); }));
    // This read is the owner's turn: it reports the cancellation and clears the slot. Until then
    // the pid had to stay registered, so that the exit could still be collected.
    EXPECT_EQ(read_error(rig, s), kOperationCancelled);
    EXPECT_EQ(rig.registered_pid(), -1);
}

TEST(WorkerProtocol, StandardErrorGoesToAFreshLogAtEachStart) {
    const char* body = R"(
sys.stderr.write("diagnostic of " + sys.argv[1] + " " + str(os.getpid()) + "\n")
sys.stderr.flush()
send({"type": "ready", "pid": os.getpid()})
time.sleep(60)
)";
    WorkerRig rig(body);
    WorkerSession first = start(rig);
    const long first_pid = read_json(rig, first)["pid"].get<long>();
    // The log and the reply travel by separate ways, so the log may lag behind the ready line.
    // Comparing the whole text, pid included, proves that nothing from another start is in it.
    EXPECT_TRUE(eventually([&] { return rig.log_text() == "diagnostic of scan " + std::to_string(first_pid) + "\n"; }))
        << rig.log_text();

    // The second start ends the first worker and begins the log again.
    WorkerSession second = start(rig);
    const long second_pid = read_json(rig, second)["pid"].get<long>();
    EXPECT_FALSE(process_running(first_pid));
    EXPECT_TRUE(
        eventually([&] { return rig.log_text() == "diagnostic of scan " + std::to_string(second_pid) + "\n"; }))
        << rig.log_text();
    end_current_process(*rig.state);
}

// A worker that floods its standard error keeps being read (it is not held up) while its
// log stays within the cap, with a note where the rest was dropped.
TEST(WorkerProtocol, TheLogOfAFloodingWorkerIsCapped) {
    // The flood is 64 × 65537 bytes, about 4 MB, far more than a pipe holds. The ready line is
    // sent only after it, so its arrival proves that the error output was drained beyond the cap.
    WorkerRig rig(R"(
chunk = "x" * 65536 + "\n"
for _ in range(64):
    sys.stderr.write(chunk)
sys.stderr.flush()
send({"type": "ready"})
time.sleep(60)
)");
    WorkerLaunch launch = rig.launch();
    launch.max_log_bytes = 100000;
    auto session = start_worker_process(*rig.state, launch);
    ASSERT_TRUE(session.ok()) << session.error();
    auto ready = read_worker_json_line(*rig.state, session->lines, std::chrono::seconds(30));
    ASSERT_TRUE(ready.ok()) << ready.error();
    // The note marks the end of what the log keeps, so the size and content are checked only once
    // it is there.
    EXPECT_TRUE(eventually([&] { return rig.log_text().find("later output dropped") != std::string::npos; }));
    const std::string log = rig.log_text();
    // The kept output is 100000 bytes; the rest of the bound is room for the note.
    EXPECT_LT(log.size(), 100200u);
    // The cut falls at the exact byte: one full chunk is 65537 with its newline, which leaves
    // 100000 - 65537 = 34463 letters of the second.
    EXPECT_EQ(log.substr(0, 100000), std::string(65536, 'x') + "\n" + std::string(100000 - 65537, 'x'));
    end_current_process(*rig.state);
}

TEST(WorkerProtocol, ALogThatCannotBeMadeClosesStandardErrorOnly) {
    WorkerRig rig(R"(
try:
    sys.stderr.write("x" * 100000)
    sys.stderr.flush()
    wrote = True
except OSError:
    wrote = False
send({"type": "ready", "stderr_written": wrote})
time.sleep(60)
)");
    std::filesystem::create_directory(rig.state->layout.worker_log);  // a directory where the log belongs
    WorkerSession s = start(rig);
    // The worker still starts and answers. Only its error output is gone: the write raises an
    // OSError, which the script catches and reports.
    EXPECT_EQ(read_json(rig, s)["stderr_written"], false);
    end_current_process(*rig.state);
}

TEST(WorkerProtocol, AnInterpreterThatCannotStartIsALaunchFailure) {
    WorkerRig rig("send({'type': 'ready'})\n");
    // One is a full path and the other a bare name. Both must give the same system error behind
    // the prefix that the launch brings in launch_failed, so a caller can tell which kind of
    // worker failed.
    for (const std::string& python : {rig.dir.file("no-such-python"), std::string("no-such-python-anywhere")}) {
        auto launch = rig.launch();
        launch.python = python;
        launch.launch_failed = kSearchWorkerLaunchFailed;
        auto s = start_worker_process(*rig.state, launch);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), "semantic_search_python_worker_launch_failed: No such file or directory (os error 2)");
    }
}

TEST(WorkerProtocol, WritingToAWorkerThatLeftFailsWithoutEndingTheProgram) {
    // The worker stays alive and closes only its input, so the pipe has no reader while the
    // process still runs.
    WorkerRig rig("send({'type': 'ready'})\nos.close(0)\ntime.sleep(60)\n");
    WorkerSession s = start(rig);
    ASSERT_EQ(read_json(rig, s)["type"], "ready");
    std::string big(1 << 20, 'q');
    Status sent;
    // The loop stops at the first failed write and relies on a default Status being ok. Up to four
    // tries are made, because the worker may close its input slightly after its ready line has
    // been read.
    for (int i = 0; i < 4 && sent.ok(); ++i) sent = send_worker_request(s, {{"type", "query"}, {"query", big}});
    ASSERT_FALSE(sent.ok());
    // Writing to a pipe without a reader raises SIGPIPE, which ends a program by default. Getting
    // an error text here shows that the signal did no harm.
    EXPECT_EQ(sent.error(), "python_worker_request_send_failed: Broken pipe (os error 32)");
    end_current_process(*rig.state);
}

TEST(WorkerProtocol, AStopGivesUpAWriteTheWorkerDoesNotTake) {
    WorkerRig rig("send({'type': 'ready'})\ntime.sleep(60)\n");
    WorkerSession s = start(rig);
    ASSERT_EQ(read_json(rig, s)["type"], "ready");
    std::thread stopper([&] {
        std::this_thread::sleep_for(milliseconds(200));
        rig.state->stop_requested.store(true);
    });
    // The worker never reads its input and 8 MiB do not fit in a pipe, so the write is stuck until
    // the flag is raised about 200 ms later.
    std::string big(8 << 20, 'q');
    auto sent = send_image_batch(s, {big});
    stopper.join();
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "python_worker_request_send_failed: the write was stopped");
    // The stopped write reports an error and leaves the session to its owner, so the test ends the
    // worker itself.
    end_current_process(*rig.state);
}

TEST(WorkerProtocol, AnImageBatchOverItsLimitIsNotSent) {
    WorkerRig rig("send({'type': 'ready'})\ntime.sleep(60)\n");
    WorkerSession s = start(rig);
    // Each image is within the limit, but two of them pass it by a byte or two. The limit
    // therefore has to apply to the sum of the batch.
    std::string big(kMaxImageBatchBytes / 2 + 1, 'q');
    auto sent = send_image_batch(s, {big, big});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "python_worker_request_send_failed: the image batch is over its size limit");
    end_current_process(*rig.state);
}

TEST(WorkerReplyError, TheMessageWinsOverTheFallbackAndBothAreSorted) {
    struct Case {
        const char* reply;
        const char* expected;
    };
    // A text message decides the category. A number, a missing message or a reply that is not an
    // object falls back to the text given by the caller, and none of these may throw.
    const Case cases[] = {
        {R"({"type":"error","message":"CUDA out of memory"})", "auto-tag-error:memory"},
        {R"({"type":"error","message":"image_decode_failed: truncated"})", "auto-tag-error:generic"},
        {R"({"type":"error","message":7})", "auto-tag-error:generic"},
        {R"({"type":"labels"})", "auto-tag-error:generic"},
        {"[1,2]", "auto-tag-error:generic"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(worker_reply_error(nlohmann::json::parse(c.reply), "model_startup_check_failed"), c.expected)
            << c.reply;
    // The fallback above sorts as generic, which a fixed answer would match too. This one has to
    // come out as network, so the fallback is sorted by its own words.
    EXPECT_EQ(worker_reply_error(nlohmann::json::object(), "connection refused"), "auto-tag-error:network");
}
