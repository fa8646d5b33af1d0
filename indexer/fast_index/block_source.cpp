// Block sources over a file descriptor and over memory.
#include "indexer/fast_index/block_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "indexer/fast_index/le_bytes.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace kestil::fast_index {

namespace {

// Serves exact reads from a descriptor or from shared memory behind one interface. Both sources
// hold the range against their size before touching any byte and report a bad one with the same
// text. The size of a file or device is measured once, when it is opened, and stays fixed for the
// life of its source.
std::string past_end(std::uint64_t offset, std::size_t length) {
    return "io error: read of " + std::to_string(length) + " bytes at byte " + std::to_string(offset) +
           " lies past the end of the volume";
}

class FileSource final : public BlockSource {
public:
    FileSource(platform::UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
    std::uint64_t size() const override { return size_; }

    Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (!fits(size_, offset, out.size())) return err(past_end(offset, out.size()));
        std::size_t done = 0;
        // pread may deliver less than asked: if 1000 of 4096 bytes arrive, the next turn asks for
        // 3096 at offset + 1000.
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0) {
                // A signal interrupted the call before any byte was read, so the same range is
                // tried again.
                if (errno == EINTR) continue;
                return err(platform::local_os_error_text(errno));
            }
            // The range was inside the size taken at opening, so the file has become shorter
            // since; without this exit the loop would never end.
            if (n == 0) return err(past_end(offset, out.size()));
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

private:
    platform::UniqueFd fd_;
    std::uint64_t size_;
};

class MemorySource final : public BlockSource {
public:
    // The pointer must not be null, since size and read_at dereference it unchecked.
    explicit MemorySource(std::shared_ptr<const std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_->size(); }

    Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (!fits(bytes_->size(), offset, out.size())) return err(past_end(offset, out.size()));
        // An empty span or vector may have a null data pointer, which memcpy must not be given
        // even for zero bytes.
        if (!out.empty()) std::memcpy(out.data(), bytes_->data() + offset, out.size());
        return {};
    }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace

Result<std::unique_ptr<BlockSource>> open_block_source(const std::string& path, int* os_error) {
    // c_str would end at the NUL and a different, shorter path would be opened. `os_error` is left
    // untouched here, as it is on success.
    if (path.find('\0') != std::string::npos) return err("volume path contains an embedded NUL character");
    const auto failed = [os_error](int e) {
        if (os_error) *os_error = e;
        return err(platform::local_os_error_text(e));
    };
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of executed programs.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return failed(errno);
    // A block device reports its size through lseek as well as a file does.
    const off_t end = ::lseek(fd.get(), 0, SEEK_END);
    if (end < 0) return failed(errno);
    return std::unique_ptr<BlockSource>(std::make_unique<FileSource>(std::move(fd), static_cast<std::uint64_t>(end)));
}

std::unique_ptr<BlockSource> memory_block_source(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

SourceOpener opener_for_path(std::string path) {
    // The closure owns its path, so it may outlive the caller's string; each call yields a source
    // with its own descriptor.
    return [path = std::move(path)]() { return open_block_source(path); };
}

}  // namespace kestil::fast_index
