#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace capture::mixer {

// Which side of the conversion has a fixed frame count per call.
enum class FixedSide { Input, Output, Both };

struct ProcessedFrames {
    std::size_t frames_read = 0;
    std::size_t frames_written = 0;
};

// Read-only view of `frames` frames in `channels` separate channel buffers.
struct InputView {
    std::span<const float* const> channels;
    std::size_t frames = 0;
};

// Writable view of `frames` frames in separate channel buffers; made with make_output_view.
struct OutputView {
    std::span<float* const> channels;
    std::size_t frames = 0;
};

// Builds an output view of `frames` frames over channel_pointers, whose buffers hold
// `buffer_frames` frames each; refuses buffers that are too short with
// "Flat buffer is too short for requested dimensions, got: {}, required: {}".
std::expected<OutputView, std::string> make_output_view(std::span<float* const> channel_pointers,
                                                        std::size_t buffer_frames,
                                                        std::size_t frames);

// FFT-based fixed-ratio synchronous sample-rate converter (see fft_resampler.cpp for the filter
// and block layout). Move-only. One thread at a time; process() is real-time safe: plans and
// buffers are made at construction, never on the processing path.
class FftResampler {
  public:
    static std::expected<FftResampler, std::string> create(std::uint32_t input_rate,
                                                           std::uint32_t output_rate,
                                                           std::size_t chunk_frames,
                                                           std::size_t sub_chunks,
                                                           std::size_t channels, FixedSide fixed);
    FftResampler(FftResampler&&) noexcept;
    FftResampler& operator=(FftResampler&&) noexcept;
    ~FftResampler();

    std::size_t input_block_frames() const;
    std::size_t output_block_frames() const;
    // Upper bound of frames written by one process() call.
    std::size_t max_output_frames() const;
    // Input frames every process() call consumes (the chunk).
    std::size_t input_frames_next() const;
    std::size_t channels() const;
    // Fixed lag of the output behind the input, in whole output frames.
    std::size_t output_delay() const;

    // Consumes exactly one chunk from `in`, converts every whole input block now held and writes
    // one output block per converted block to the start of `out`.
    std::expected<ProcessedFrames, std::string> process(const InputView& in, const OutputView& out);

  private:
    struct Impl;
    explicit FftResampler(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace capture::mixer
