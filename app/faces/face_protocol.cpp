// Path grammar and responses of the face protocol.
#include "app/faces/face_protocol.h"

#include "common/decimal_text.h"

namespace kestil::app {

// Answers a request for a face with its stored or freshly made JPEG crop, or a 404. The handler
// turns the request path into an id and passes it on: "/42" gives 42, while "/abc" gives -1 and
// takes the same route.
std::int64_t parse_face_path(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return parse_decimal_i64(path).value_or(-1);
}

shell::ProtocolResponse serve_face_thumbnail(std::int64_t face_id, const DataPaths& paths,
                                             const faces::CropRenderer& render) {
    shell::ProtocolResponse r;
    auto jpeg = faces::face_thumbnail(paths, face_id, render);
    if (!jpeg) {
        r.status = 404;
        return r;
    }
    r.status = 200;
    r.headers = {{"Content-Type", "image/jpeg"}, {"Cache-Control", "no-store"}};
    r.body.assign(jpeg->begin(), jpeg->end());
    return r;
}

shell::ProtocolHandler make_face_protocol_handler(DataPaths paths) {
    // The handler outlives this call, so it owns its paths; requests use the default crop
    // renderer.
    return [paths = std::move(paths)](const shell::ProtocolRequest& req) {
        return serve_face_thumbnail(parse_face_path(req.path), paths);
    };
}

}  // namespace kestil::app
