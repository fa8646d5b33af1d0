// The stand-in scanning services.
#include "app/services/scanner_standin.h"

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "app/events/emit.h"
#include "app/lifecycle/worker_pause.h"
#include "app/services/thumbnail_service.h"
#include "app/thumbs/builder_service.h"
#include "app/thumbs/thumbnail_runtime.h"
#include "common/channel.h"
#include "indexer/thumbs/job_selection.h"

namespace kestil::app {

namespace {

// Runs the scanner's message channel and threads without reading any folder. Senders turn each
// call into a message, and one scanner thread takes the messages in order, so clearings and
// thumbnail queueing never overlap there. open_channels must come first, since the later steps
// move out the channel ends it stored: create_watcher takes the watcher sender, start_debouncer
// its receiver, and start_scanner the scan receiver and the watcher. When the scanner ends it
// releases the watcher, which in turn ends the debouncer.
struct ScanRootMsg {
    std::string path;
    RootPolicy policy;
};
struct LibraryChangedMsg {};
struct StopMsg {};
struct ClearAllMsg {
    thumbs::ClearAllReplySender reply;
};
struct ClearFolderMsg {
    std::int64_t folder_id = 0;
    thumbs::ClearFolderReplySender reply;
};
using Message = std::variant<ScanRootMsg, LibraryChangedMsg, StopMsg, ClearAllMsg, ClearFolderMsg>;
using ChangedPaths = std::vector<std::string>;

// Success means that the message was queued, not that the scanner has handled it.
Status sent(std::optional<SendError<Message>> failure) {
    if (failure) return err(kClosedChannelText);
    return {};
}

class ChannelSender final : public ScannerSender {
public:
    explicit ChannelSender(Sender<Message> s) : sender_(std::move(s)) {}
    Status scan_root(const std::string& path, RootPolicy policy) override {
        return sent(sender_.send(ScanRootMsg{path, policy}));
    }
    Status library_changed() override { return sent(sender_.send(LibraryChangedMsg{})); }
    Status stop() override { return sent(sender_.send(StopMsg{})); }
    Status clear_thumbnail_cache(thumbs::ClearAllReplySender reply) override {
        return sent(sender_.send(ClearAllMsg{std::move(reply)}));
    }
    Status clear_folder_thumbnails(std::int64_t folder_id, thumbs::ClearFolderReplySender reply) override {
        return sent(sender_.send(ClearFolderMsg{folder_id, std::move(reply)}));
    }
    std::unique_ptr<ScannerSender> clone() const override { return std::make_unique<ChannelSender>(sender_); }

private:
    Sender<Message> sender_;
};

// What the scanner does after a change of the library: queue every managed media's missing
// thumbnails. Nothing once the shutdown has stopped the import.
void after_work(ScannerInputs& in) {
    if (in.import_pause_gate && in.import_pause_gate->stopped.load()) return;
    auto builder = in.thumbnails ? in.thumbnails->builder() : nullptr;
    if (!builder) return;
    // A failure is only logged, so the scanner thread goes on with the next message.
    if (auto queued = thumbs::enqueue_all_thumbnails(builder->core(), std::nullopt); !queued)
        std::fprintf(stderr, "[thumbs] %s\n", queued.error().c_str());
}

// The clearings are the thumbnail subsystem's; the scanner only runs them in turn.
void run_clearing(ScannerInputs& in, Message& message) {
    auto builder = in.thumbnails ? in.thumbnails->builder() : nullptr;
    const auto emit = thumbnail_event_emitter(in.app);
    // Both branches answer even without a builder, so the waiting caller gets an error and not a
    // closed reply channel. Other message types match neither branch and pass through without
    // effect.
    if (auto* all = std::get_if<ClearAllMsg>(&message)) {
        (void)all->reply.send(builder ? thumbs::handle_clear_thumbnail_cache(builder->core(), emit)
                                      : thumbs::ClearAllReply(err(std::string(kThumbnailServiceNotRunning))));
        // Queues the missing thumbnails again, once the reply has gone out. The folder branch does
        // not do this.
        after_work(in);
    } else if (auto* folder = std::get_if<ClearFolderMsg>(&message)) {
        (void)folder->reply.send(builder ? thumbs::handle_clear_folder_thumbnails(builder->core(), folder->folder_id, emit)
                                         : thumbs::ClearFolderReply(err(std::string(kThumbnailServiceNotRunning))));
    }
}

// Holds the watcher channel's sender; it would forward changed paths into it.
struct QuietWatcher {
    Sender<ChangedPaths> events;
};

class StandInScanServices final : public ScanServices {
public:
    std::unique_ptr<ScannerSender> open_channels() override {
        auto [scan_tx, scan_rx] = make_channel<Message>();
        auto [watch_tx, watch_rx] = make_channel<ChangedPaths>();
        scan_rx_ = std::make_shared<Receiver<Message>>(std::move(scan_rx));
        watch_rx_ = std::make_shared<Receiver<ChangedPaths>>(std::move(watch_rx));
        watch_tx_ = std::move(watch_tx);
        return std::make_unique<ChannelSender>(std::move(scan_tx));
    }

    Status create_watcher() override {
        // The watcher now holds the channel's only sender, so dropping the watcher is what lets
        // the debouncer's recv loop end.
        watcher_ = std::make_shared<QuietWatcher>(QuietWatcher{std::move(watch_tx_)});
        return {};
    }

    void start_debouncer(std::unique_ptr<ScannerSender> sender) override {
        // The thread keeps this sender for its whole life, so while it runs the scan channel still
        // has a sender and Stop is what ends the scanner.
        std::shared_ptr<ScannerSender> out = std::move(sender);
        // Never joined: ends once the watcher (owned by the scanner) is gone.
        ServiceThread debouncer([rx = std::move(watch_rx_), out] {
            while (rx->recv()) {
            }
        });
    }

    ServiceThread start_scanner(ScannerInputs inputs) override {
        auto shared_inputs = std::make_shared<ScannerInputs>(std::move(inputs));
        // The thread takes over both the receiver and the watcher, so this works once per
        // open_channels. The lambda is mutable because it resets the watcher at its end.
        return ServiceThread([rx = std::move(scan_rx_), watcher = std::move(watcher_), in = shared_inputs]() mutable {
            while (auto message = rx->recv()) {
                if (std::holds_alternative<StopMsg>(*message)) break;
                // The event goes out before the queueing, and a failed send does not hold the
                // queueing back.
                if (std::holds_alternative<LibraryChangedMsg>(*message)) {
                    (void)emit_flag_event(*in->app.events, kLibraryChanged);
                    after_work(*in);
                }
                // A library change also gets here and matches nothing; a root scan is dropped
                // here.
                run_clearing(*in, *message);
            }
            watcher.reset();  // closes the watcher channel, which ends the debouncer
        });
    }

private:
    std::shared_ptr<Receiver<Message>> scan_rx_;
    std::shared_ptr<Receiver<ChangedPaths>> watch_rx_;
    Sender<ChangedPaths> watch_tx_;
    std::shared_ptr<QuietWatcher> watcher_;
};

}  // namespace

std::unique_ptr<ScanServices> make_standin_scan_services() { return std::make_unique<StandInScanServices>(); }

}  // namespace kestil::app
