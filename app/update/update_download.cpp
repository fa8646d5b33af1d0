// The download task.
#include "app/update/update_download.h"

#include <atomic>

#include "app/update/endpoint_policy.h"
#include "app/update/package_signature.h"
#include "platform/net/http_status.h"

namespace kestil::app::update {
namespace {

// Only a time-out gets the updater's own wording, built from the configured limit: 600000 ms gives
// "Update download timed out after 10 minutes." Other kinds keep the client's message.
std::string failure_text(const net::HttpError& e, const UpdateSettings& settings) {
    if (e.kind == net::HttpErrorKind::TimedOut)
        return "Update download timed out after " + duration_phrase(settings.download_timeout) + ".";
    return e.message;
}

}  // namespace

void run_download(const DownloadJob& job) {
    DownloadTask& task = *job.task;
    const auto start = job.now();
    // Fixed once, before the client is created. The request carries it and it is compared again
    // after verification, so time spent on the signature counts against the same limit.
    const auto deadline = start + job.settings.download_timeout;
    auto last_progress = start;
    std::atomic<std::uint64_t> received_total{0};
    std::atomic<bool> limit_passed{false};
    std::optional<std::uint64_t> announced;
    std::string bytes;

    // When the status lock is poisoned the change is dropped without an error, and the download
    // goes on.
    auto set_status = [&](auto&& change) {
        task.unless_aborted([&] {
            auto status = job.status->lock();
            if (!status.poisoned()) change(*status);
        });
    };
    auto send = [&](std::string_view name, const std::string& payload) {
        task.unless_aborted([&] { job.emit(name, payload); });
    };

    std::optional<std::string> failure;
    auto client = net::HttpClient::create(update_client_options(job.settings, ClientPurpose::Download));
    if (!client) {
        failure = client.error();
    } else {
        net::HttpRequest request;
        request.url = job.release.url;
        request.headers = {{"Accept", "application/octet-stream"}};
        request.deadline = deadline;
        request.cancel = &task.token();
        // The announced size stays empty when the head gives none. Only a 2xx head is accepted
        // here; the status test after the request turns other codes into the failure text.
        request.on_head = [&](const net::ResponseHead& head) {
            announced = head.content_length();
            return head.status >= 200 && head.status < 300;
        };
        request.on_chunk = [&](std::string_view chunk) {
            // The sum includes this chunk before it is stored, so a chunk that crosses the limit
            // is never appended. A total of exactly 268435456 bytes still passes.
            const std::uint64_t total = received_total += chunk.size();
            set_status([&](UpdateStatus& s) {
                s.downloaded_bytes = total;
                s.total_bytes = announced;
            });
            const auto now = job.now();
            // The status follows each chunk, but events are spaced out. With a 200 ms interval,
            // chunks at 50, 210 and 300 ms send one event, at 210, and the next is due from 410.
            if (now - last_progress >= job.settings.progress_interval) {
                last_progress = now;
                send("update-progress", update_progress_json(total, announced));
            }
            if (total > kPackageLimit) {
                // The exchange lets the limit error be published once, even if another chunk
                // arrives. Status and event must come before the abort, because both helpers are
                // silent after it, as are the closing steps below.
                if (!limit_passed.exchange(true)) {
                    std::optional<UpdateStatus> copy;
                    set_status([&](UpdateStatus& s) {
                        s.phase = UpdatePhase::Error;
                        s.error = kPackageTooLarge;
                        copy = s;
                    });
                    if (copy) send("update-status", write_update_status(*copy));
                    task.abort();
                }
                return false;
            }
            bytes.append(chunk);
            return true;
        };
        auto got = client->get(request);
        if (!got) {
            failure = failure_text(got.error(), job.settings);
        } else if (got->status < 200 || got->status > 299) {
            failure = "`Download request failed with status: " + net::status_with_reason(got->status) + "`";
        } else if (bytes.size() > kPackageLimit || limit_passed.load()) {
            failure = kPackageTooLarge;
        } else if (auto ok = verify_update_package(bytes, job.release.signature, job.settings.pubkey,
                                                   job.release.version, job.settings.require_signed_version);
                   !ok) {
            failure = ok.error();
        } else if (job.now() >= deadline) {
            failure = "Update download timed out after " + duration_phrase(job.settings.download_timeout) + ".";
        }
    }

    if (!failure) {
        // The package goes in before the phase turns Ready: prepare_install tests the phase first
        // and then takes the package, so the reverse order could show it Ready with an empty slot.
        task.unless_aborted([&] {
            auto package = job.package->lock();
            if (!package.poisoned()) *package = std::make_shared<const std::string>(std::move(bytes));
        });
        set_status([](UpdateStatus& s) { s.phase = UpdatePhase::Ready; });
    } else {
        set_status([&](UpdateStatus& s) {
            s.phase = UpdatePhase::Error;
            s.error = *failure;
        });
    }
    task.unless_aborted([&] {
        UpdateStatus copy = initial_update_status(job.settings.current_version);
        {
            // The copy is taken in its own scope, so the status lock is released before the event
            // goes out.
            auto status = job.status->lock();
            if (!status.poisoned()) copy = *status;
        }
        job.emit("update-status", write_update_status(copy));
    });
    // Stays outside unless_aborted, so that aborted tasks are marked too, and comes last, because
    // reap_finished_threads joins a thread once it sees this mark.
    task.mark_finished();
}

}  // namespace kestil::app::update
