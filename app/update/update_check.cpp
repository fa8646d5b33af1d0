// The update check: manifest request, release parser, and how each outcome is stored.
#include "app/update/update_check.h"

#include "app/update/endpoint_policy.h"
#include "platform/net/http_status.h"

namespace kestil::app::update {
namespace {

// A failure before the manifest was read: only phase and error change.
Result<UpdateStatus> fail_before_manifest(UpdateSlots& slots, std::string message) {
    // A poisoned lock replaces the original message in the result, and the status is left
    // untouched.
    auto status = slots.status->lock();
    if (status.poisoned()) return err(kPoisonedLockText);
    status->phase = UpdatePhase::Error;
    status->error = message;
    return err(std::move(message));
}

// The manifest or its package address was refused: the offer is gone from the status,
// but a descriptor from an earlier check stays.
Result<UpdateStatus> fail_manifest(UpdateSlots& slots, const UpdateSettings& settings, std::string message) {
    auto status = slots.status->lock();
    if (status.poisoned()) return err(kPoisonedLockText);
    *status = initial_update_status(settings.current_version);
    // Phase and error must be set after the reset above, which would otherwise overwrite them.
    status->phase = UpdatePhase::Error;
    status->error = message;
    return err(std::move(message));
}

// The descriptor is stored before the status, so whoever sees the phase Available finds its
// descriptor already in place. The two locks are taken one after the other and not held together.
// An empty `release` clears the descriptor of an earlier check.
Result<UpdateStatus> store_outcome(UpdateSlots& slots, std::optional<ReleaseDescriptor> release, UpdateStatus next) {
    {
        auto descriptor = slots.descriptor->lock();
        if (descriptor.poisoned()) return err(kPoisonedLockText);
        *descriptor = std::move(release);
    }
    auto status = slots.status->lock();
    if (status.poisoned()) return err(kPoisonedLockText);
    *status = next;
    return next;
}

// `status` stays 0 until the response head has arrived.
struct Manifest {
    int status = 0;
    std::string body;
};

// Transport failures come back as errors, while an HTTP status is handed on for check_with_server
// to judge. The callbacks write to the locals `m` and `head_seen` by reference, so they must not
// be run after this function returns.
Result<Manifest> fetch_manifest(const UpdateSettings& settings, const net::Url& endpoint,
                                std::chrono::steady_clock::time_point deadline) {
    auto client = create_update_client(settings);
    if (!client) return err(client.error());
    Manifest m;
    bool head_seen = false;
    net::HttpRequest request;
    request.url = endpoint;
    request.headers = {{"Accept", "application/json"}};
    request.max_body_bytes = kManifestLimit;
    request.deadline = deadline;
    request.on_head = [&](const net::ResponseHead& head) {
        head_seen = true;
        m.status = head.status;
        // The announced length only serves as a hint and is capped: a claim of 10 GB still
        // reserves no more than 262144 bytes.
        if (const auto length = head.content_length(); length && head.status >= 200 && head.status < 300)
            m.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, kManifestLimit)));
        // The body is wanted only for a 2xx answer other than 204; for the rest the status code is
        // all the caller uses.
        return head.status >= 200 && head.status < 300 && head.status != 204;
    };
    request.on_chunk = [&](std::string_view chunk) {
        m.body.append(chunk);
        return true;
    };
    auto got = client->get(request);
    if (got) return m;
    const auto& e = got.error();
    switch (e.kind) {
        case net::HttpErrorKind::TimedOut:
            return err("Update check timed out after " + duration_phrase(settings.check_timeout) + ".");
        case net::HttpErrorKind::TooLarge:
            return err(kManifestTooLarge);
        default:
            // `head_seen` tells a request that got no answer from one that broke off while the
            // body was being read.
            return err((head_seen ? "Could not read update manifest: " : "Update manifest request failed: ") + e.message);
    }
}

// Everything after the status shows "checking": each outcome and failure is stored as it comes.
Result<UpdateStatus> check_with_server(UpdateSlots& slots, const UpdateSettings& settings, const SteadyNow& now) {
    const std::string endpoint_text = stable_endpoint(settings);
    auto endpoint = net::parse_url(endpoint_text);
    if (!endpoint) return fail_before_manifest(slots, endpoint.error());
    // This only makes sure that the key is not blank. Whether it is a usable key shows when
    // verify_update_package parses it.
    const auto key_start = settings.pubkey.find_first_not_of(" \t\r\n");
    if (key_start == std::string::npos) return fail_before_manifest(slots, "Updater signing public key is not configured.");
    // The running version is parsed before the request, so a version that cannot be compared fails
    // without any network traffic.
    const auto current = parse_release_version(settings.current_version);
    if (!current)
        return fail_before_manifest(slots, "The running version " + settings.current_version + " is not a semantic version.");

    // The time limit is fixed before the client is created, so that setup counts against it too.
    const auto deadline = now() + settings.check_timeout;
    // Besides passing the endpoint rule, the address must read the same after parsing as it did in
    // the settings; one that the parser rewrites is refused.
    if (!is_allowed_update_endpoint(*endpoint, settings.download_host) || endpoint->href() != endpoint_text)
        return fail_before_manifest(slots, "The updater endpoint is not the configured stable endpoint.");
    auto manifest = fetch_manifest(settings, *endpoint, deadline);
    if (!manifest) return fail_before_manifest(slots, manifest.error());

    UpdateStatus next = initial_update_status(settings.current_version);
    // 204 is the server's answer for no update: any earlier offer is dropped from both slots.
    if (manifest->status == 204) return store_outcome(slots, std::nullopt, next);
    if (manifest->status < 200 || manifest->status > 299)
        return fail_before_manifest(
            slots, "Update manifest request returned HTTP " + net::status_with_reason(manifest->status) + ".");
    auto json = parse_update_manifest(manifest->body);
    // Text that is not valid JSON still counts as a failure before the manifest, so version and
    // notes of an earlier offer stay in the status. Faults found by parse_release below remove
    // them.
    if (!json) return fail_before_manifest(slots, json.error());

    auto release = parse_release(*json, *current, settings.allow_downgrades);
    if (!release) return fail_manifest(slots, settings, release.error());
    if (!*release) return store_outcome(slots, std::nullopt, next);
    // The package address comes from the manifest, so it has to pass the same rule as the endpoint
    // before it is stored for a download.
    if (!is_allowed_update_endpoint((*release)->url, settings.download_host))
        return fail_manifest(slots, settings, "Update artifact URL must use HTTPS on the configured download host.");
    next.phase = UpdatePhase::Available;
    // Version and notes are copied into the status before the descriptor is moved away in the last
    // line.
    next.version = (*release)->version;
    next.notes = (*release)->notes;
    return store_outcome(slots, std::move(*release), next);
}

// A background check's failure leaves the status as the check found it.
Result<UpdateStatus> put_back(UpdateSlots& slots, const UpdateStatus& before, std::string message) {
    // This overwrites the Error phase that the failed check has stored; the message reaches the
    // caller through the result alone.
    auto status = slots.status->lock();
    if (status.poisoned()) return err(kPoisonedLockText);
    *status = before;
    return err(std::move(message));
}

}  // namespace

// Testing the phase and setting it to Checking happen under one lock, so two callers cannot both
// start a check. The lock is released before the request, which keeps the status readable
// meanwhile.
Result<UpdateStatus> run_update_check(UpdateSlots& slots, const UpdateSettings& settings, const SteadyNow& now,
                                      CheckKind kind) {
    UpdateStatus before;
    {
        auto status = slots.status->lock();
        if (status.poisoned()) return err(kPoisonedLockText);
        // A check or download in progress is not an error: the caller gets the current status and
        // nothing is started.
        if (status->phase == UpdatePhase::Checking || status->phase == UpdatePhase::Downloading) return *status;
        // The copy must be taken before the phase changes. Otherwise put_back would restore
        // Checking, and every later call would return early at the test above.
        before = *status;
        status->phase = UpdatePhase::Checking;
        status->error.reset();
    }
    auto outcome = check_with_server(slots, settings, now);
    // An asked check keeps the stored Error phase, so the failure stays visible in the status; a
    // background check goes on to restore the earlier one.
    if (outcome || kind == CheckKind::Asked) return outcome;
    return put_back(slots, before, std::move(outcome).error());
}

}  // namespace kestil::app::update
