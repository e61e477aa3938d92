#include "capture/output/byte_output.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "capture/wav/os_error.hpp"

namespace capture::mixer {

std::expected<ByteOutput, std::string> ByteOutput::create(const std::string& path,
                                                          platform::CreateMode mode) {
    ByteOutput out;
    out.fd_ = platform::create_binary_file(path, mode);
    if (out.fd_ < 0) return std::unexpected(os_error_text(errno));
    return out;
}

ByteOutput::ByteOutput(ByteOutput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      sink_(std::move(other.sink_)),
      position_(other.position_),
      failure_(std::move(other.failure_)),
      failure_text_(std::move(other.failure_text_)) {}

ByteOutput::~ByteOutput() {
    if (fd_ >= 0) ::close(fd_);
}

void ByteOutput::note_errno(int error_number) {
    if (failure_) return;
    failure_ = os_error_description(error_number);
    failure_text_ = os_error_text(error_number);
}

void ByteOutput::fail(std::string text) {
    if (failure_) return;
    failure_ = text;
    failure_text_ = std::move(text);
}

bool ByteOutput::write(std::span<const std::uint8_t> bytes) {
    if (failure_) return false;
    if (fd_ < 0) {
        if (!sink_) return false;
        std::string reason;
        if (!sink_(bytes, reason)) {
            fail(reason.empty() ? "the output refused the bytes" : reason);
            return false;
        }
        position_ += bytes.size();
        return true;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            fail("failed to write whole buffer");
        } else if (errno != EINTR) {
            note_errno(errno);
        }
        if (failure_) {
            // A block is a whole frame or page: a torn one is cut off again, so that the file
            // ends on the last block that reached it whole (a decoder would stumble on the rest).
            if (done > 0 &&
                platform::truncate_file(fd_, static_cast<std::int64_t>(position_)) != 0) {
                position_ += done;
            }
            return false;
        }
    }
    position_ += done;
    return true;
}

bool ByteOutput::write_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = platform::write_at(fd_, bytes.data() + done, bytes.size() - done,
                                          static_cast<std::int64_t>(offset + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            if (n == 0) {
                fail("failed to write whole buffer");
            } else {
                note_errno(errno);
            }
            return false;
        }
    }
    return true;
}

bool ByteOutput::close() {
    if (fd_ < 0) return !failure_;
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        note_errno(errno);
        return false;
    }
    return !failure_;
}

}  // namespace capture::mixer
