// Stand-ins for the fast-index helper, as scripts the application's session launches in its
// place: each speaks the channel's frames (or fails to) in one way. The scripts get the
// helper's arguments (switch, socket path, session, parent) and the nonce line on standard input.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace kestil::testing {

// The Python preamble: connects, checks the nonce of the hello, and defines read() and write().
inline std::string fake_helper_preamble() {
    return R"(#!/usr/bin/python3
import json, os, socket, struct, sys, time
path = sys.argv[2]
nonce = sys.stdin.readline().strip()
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(path)
def recvall(n):
    b = b''
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            os._exit(2)
        b += c
    return b
def read():
    n = struct.unpack('<I', recvall(4))[0]
    return json.loads(recvall(n))
def write(obj):
    b = json.dumps(obj, separators=(',', ':'), ensure_ascii=False).encode()
    s.sendall(struct.pack('<I', len(b)) + b)
hello = read()
if hello.get('nonce') != nonce:
    os._exit(2)
)";
}

// Writes an executable file (its first line names its interpreter) and returns its path.
inline std::string write_executable(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), 0755);
    return path;
}

// Answers the hello, then each enumeration with `paths_json` (a JSON array of paths), until stop.
inline std::string answering_helper(const std::string& path, const std::string& paths_json) {
    return write_executable(path, fake_helper_preamble() + "write({'kind': 'ready'})\n"
                                                       "while True:\n"
                                                       "    r = read()\n"
                                                       "    if r['kind'] == 'stop':\n"
                                                       "        os._exit(0)\n"
                                                       "    write({'kind': 'paths', 'paths': " + paths_json + "})\n");
}

// Answers the hello and the first enumeration with `paths_json`, then dies halfway through the
// frame of the second.
inline std::string dying_helper(const std::string& path, const std::string& paths_json) {
    return write_executable(path, fake_helper_preamble() + "write({'kind': 'ready'})\n"
                                                       "read()\n"
                                                       "write({'kind': 'paths', 'paths': " + paths_json + "})\n"
                                                       "read()\n"
                                                       "s.sendall(struct.pack('<I', 1000) + b'{\"kind\":\"paths\",\"paths\":[\"')\n"
                                                       "os._exit(2)\n");
}

}  // namespace kestil::testing
