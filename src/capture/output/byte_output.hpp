#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "capture/output/frame_writer.hpp"
#include "platform/file_io.hpp"

namespace capture::mixer {

// Where an encoder's bytes go: a file it owns (created never through a link), or a caller's
// sink. Remembers the first failure; after one, nothing more is written. Mixer thread only.
class ByteOutput {
  public:
    // The file's descriptor is closed by the destructor.
    static std::expected<ByteOutput, std::string> create(const std::string& path,
                                                         platform::CreateMode mode);
    explicit ByteOutput(ByteSink sink) : sink_(std::move(sink)) {}
    ByteOutput(ByteOutput&& other) noexcept;
    ByteOutput& operator=(ByteOutput&&) = delete;
    ByteOutput(const ByteOutput&) = delete;
    ~ByteOutput();

    // Writes all of `bytes` (one frame or page); false (and the failure noted) when they did not
    // all go out, the part that did cut off the file again.
    bool write(std::span<const std::uint8_t> bytes);
    // Writes at `offset` without moving on (a file only; false for a sink).
    bool write_at(std::span<const std::uint8_t> bytes, std::uint64_t offset);
    [[nodiscard]] bool seekable() const { return fd_ >= 0; }
    // Bytes written in file order so far.
    [[nodiscard]] std::uint64_t position() const { return position_; }
    [[nodiscard]] bool failed() const { return failure_.has_value(); }
    // "No space left on device (os error 28)", and the description alone.
    [[nodiscard]] const std::string& failure_text() const { return failure_text_; }
    [[nodiscard]] const std::optional<std::string>& failure() const { return failure_; }
    // Closes the file (a sink: nothing); false, the failure noted, when closing failed.
    bool close();
    // Notes a failure that is not the system's (an encoder's own).
    void fail(std::string text);

  private:
    ByteOutput() = default;
    void note_errno(int error_number);

    int fd_ = -1;
    ByteSink sink_;
    std::uint64_t position_ = 0;
    std::optional<std::string> failure_;
    std::string failure_text_;
};

}  // namespace capture::mixer
