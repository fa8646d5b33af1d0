// The messages between the application and its fast-index helper, and their JSON bodies.
//
// Requests (application to helper), tagged by "kind": hello {nonce, locale}, enumerate {root,
// locale} and stop. Responses (helper to application): ready, paths {paths, facts, folders} and error
// {message}. "locale" may be absent ("ja"); members of other names are ignored. Bodies are
// compact JSON with "kind" first and the members in the order above.
//
// "facts" and "folders", beside "paths", are this program's additions. "facts": for each path
// either null or the file's size, modification seconds and nanoseconds as the volume records them
// ([size, sec, nsec]), so the scanner need not ask the file system again. "folders": the folders
// below the root, so the scanner sees those that hold no media file as a walk does. A reader that
// ignores them loses nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "indexer/scan/scan_candidate.h"

namespace kestil::fast_index {

struct HelloRequest {
    std::string nonce;
    std::string locale = "ja";
    bool operator==(const HelloRequest&) const = default;
};
struct EnumerateRequest {
    std::string root;
    std::string locale = "ja";
    bool operator==(const EnumerateRequest&) const = default;
};
struct StopRequest {
    bool operator==(const StopRequest&) const = default;
};
using Request = std::variant<HelloRequest, EnumerateRequest, StopRequest>;

struct ReadyResponse {
    bool operator==(const ReadyResponse&) const = default;
};
struct PathsResponse {
    std::vector<std::string> paths;
    // Absent, or one entry per path.
    std::optional<std::vector<std::optional<scan::CandidateFacts>>> facts;
    std::optional<std::vector<std::string>> folders;
    bool operator==(const PathsResponse&) const = default;
};
struct ErrorResponse {
    std::string message;
    bool operator==(const ErrorResponse&) const = default;
};
using Response = std::variant<ReadyResponse, PathsResponse, ErrorResponse>;

std::string encode_request(const Request& request);
std::string encode_response(const Response& response);

// The decoding texts are fixed English sentences (see helper_message_json.h), never translated.
Result<Request> decode_request(std::string_view body);
Result<Response> decode_response(std::string_view body);

}  // namespace kestil::fast_index
