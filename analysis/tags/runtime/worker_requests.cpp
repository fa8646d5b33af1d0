// Request lines and image batches.
#include "analysis/tags/runtime/worker_requests.h"

namespace kestil::tags {

namespace {

Status send_failed(const std::string& why) { return err(kRequestSendFailed + why); }

}  // namespace

Result<std::string> worker_request_line(const nlohmann::json& message) {
    // nlohmann keeps object members in a std::map, so dump() writes them in byte order.
    try {
        // dump() throws when a string in the message is not valid UTF-8; the catch turns that into
        // an ordinary error result.
        std::string line = message.dump();
        line.push_back('\n');
        return line;
    } catch (const nlohmann::json::exception& e) {
        return err(std::string(e.what()));
    }
}

Status write_worker_request(WorkerSession& session, const nlohmann::json& message) {
    // start_worker_process creates the writer for scan mode alone, so a prepare-mode session is
    // refused here.
    if (!session.requests) return send_failed("the worker takes no requests");
    auto line = worker_request_line(message);
    if (!line) return send_failed(line.error());
    if (auto written = session.requests->write(*line); !written) return send_failed(written.error());
    return {};
}

Status send_worker_request(WorkerSession& session, const nlohmann::json& message) {
    if (auto written = write_worker_request(session, message); !written) return written;
    // A successful write has already shown that requests holds a writer, so it is used here
    // without a second test.
    if (auto flushed = session.requests->flush(); !flushed) return send_failed(flushed.error());
    return {};
}

Status send_image_batch(WorkerSession& session, const std::vector<std::string_view>& images) {
    std::size_t total = 0;
    nlohmann::json lengths = nlohmann::json::array();
    for (auto image : images) {
        total += image.size();
        lengths.push_back(image.size());
    }
    // Checked before the header goes out: once the lengths are announced, the worker has to be
    // sent exactly that many bytes. A batch of exactly the limit passes.
    if (total > kMaxImageBatchBytes)
        return send_failed("the image batch is over its size limit");  // no numbers: texts are sorted by them
    // For images of 3 and 5 bytes the lengths are [3,5], and the 8 raw bytes after the line feed
    // can be split only by these numbers, so both loops must keep the same order.
    if (auto header = write_worker_request(session, {{"type", "images_bytes"}, {"lengths", lengths}}); !header)
        return header;
    for (auto image : images)
        if (auto written = session.requests->write(image); !written) return send_failed(written.error());
    if (auto flushed = session.requests->flush(); !flushed) return send_failed(flushed.error());
    return {};
}

}  // namespace kestil::tags
