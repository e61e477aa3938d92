#pragma once

// One small interface over our converter and the two peers, so speed and quality are measured
// the same way for each: mono f32, a fixed chunk in per call, whatever is ready out.

#include <samplerate.h>
#include <soxr.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/dsp/fft_resampler.hpp"

namespace bench {

class Converter {
  public:
    virtual ~Converter() = default;
    // Converts `frames` mono input frames; returns the frames written to `out` (capacity given).
    virtual std::size_t process(const float* in, std::size_t frames, float* out,
                                std::size_t capacity) = 0;
};

// Adapter for FftResampler, created for one channel with the input side fixed at `chunk` frames.
// Pass that same number of frames to each process() call.
class OursConverter final : public Converter {
  public:
    OursConverter(std::uint32_t input_rate, std::uint32_t output_rate, std::size_t chunk)
        : converter_(make(input_rate, output_rate, chunk)) {}

    std::size_t process(const float* in, std::size_t frames, float* out,
                        std::size_t capacity) override {
        // The resampler takes one pointer per channel, so mono is passed as an array of one
        // pointer. This local is that array and must stay alive until process() has returned.
        float* const channel = out;
        const auto view = capture::mixer::make_output_view({&channel, 1}, capacity,
                                                           converter_.max_output_frames());
        if (!view) throw std::runtime_error(view.error());
        const auto done = converter_.process({{&in, 1}, frames}, *view);
        if (!done) throw std::runtime_error(done.error());
        return done->frames_written;
    }
    // In output frames. The quality benchmark subtracts it from the output index to line the
    // result up with the input tone.
    std::size_t delay() const { return converter_.output_delay(); }

  private:
    // Static because it runs in the constructor's initializer list, before `converter_` exists. It
    // turns a failed create() into an exception, so a constructed object always holds a working
    // resampler.
    static capture::mixer::FftResampler make(std::uint32_t input_rate, std::uint32_t output_rate,
                                             std::size_t chunk) {
        auto converter = capture::mixer::FftResampler::create(input_rate, output_rate, chunk, 1, 1,
                                                              capture::mixer::FixedSide::Input);
        if (!converter) throw std::runtime_error(converter.error());
        return std::move(*converter);
    }
    capture::mixer::FftResampler converter_;
};

// Owns one libsoxr stream, created in the constructor and deleted in the destructor.
class SoxrConverter final : public Converter {
  public:
    SoxrConverter(std::uint32_t input_rate, std::uint32_t output_rate, unsigned long recipe) {
        // The interleaved layout; with one channel it is the same as a plain mono buffer.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
        // One thread, so that the CPU time compares with that of the other converters.
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        soxr_ = soxr_create(input_rate, output_rate, 1, &error, &io, &quality, &runtime);
        if (error != nullptr) throw std::runtime_error(error);
    }
    ~SoxrConverter() override { soxr_delete(soxr_); }
    // A copy would share the handle, and both destructors would delete it.
    SoxrConverter(const SoxrConverter&) = delete;
    SoxrConverter& operator=(const SoxrConverter&) = delete;

    std::size_t process(const float* in, std::size_t frames, float* out,
                        std::size_t capacity) override {
        std::size_t used = 0, written = 0;
        const soxr_error_t error = soxr_process(soxr_, in, frames, &used, out, capacity, &written);
        // Partly consumed input counts as a failure: the callers move on by a whole chunk, so the
        // rest would be lost without notice. Zero frames written is not an error, as the library
        // may still be filling its filter.
        if (error != nullptr || used != frames) throw std::runtime_error("soxr_process failed");
        return written;
    }

  private:
    soxr_t soxr_ = nullptr;
};

// Owns one libsamplerate state and passes it the same ratio on each call.
class SamplerateConverter final : public Converter {
  public:
    // `type` is one of libsamplerate's SRC_ converter constants. The ratio is output over input,
    // so 48000 to 16000 gives 1/3.
    SamplerateConverter(std::uint32_t input_rate, std::uint32_t output_rate, int type)
        : ratio_(static_cast<double>(output_rate) / input_rate) {
        int error = 0;
        state_ = src_new(type, 1, &error);
        if (state_ == nullptr) throw std::runtime_error(src_strerror(error));
    }
    ~SamplerateConverter() override { src_delete(state_); }
    SamplerateConverter(const SamplerateConverter&) = delete;
    SamplerateConverter& operator=(const SamplerateConverter&) = delete;

    std::size_t process(const float* in, std::size_t frames, float* out,
                        std::size_t capacity) override {
        // Zeroing also leaves `end_of_input` at 0, which tells the library that more input
        // follows.
        SRC_DATA data{};
        data.data_in = in;
        data.data_out = out;
        data.input_frames = static_cast<long>(frames);
        data.output_frames = static_cast<long>(capacity);
        data.src_ratio = ratio_;
        const int error = src_process(state_, &data);
        // As with libsoxr, input left over is a failure, because the caller will not offer it
        // again.
        if (error != 0 || data.input_frames_used != data.input_frames) {
            throw std::runtime_error("src_process failed");
        }
        return static_cast<std::size_t>(data.output_frames_gen);
    }

  private:
    double ratio_;
    SRC_STATE* state_ = nullptr;
};

enum class Kind { Ours, SoxrHq, SoxrVhq, SrcBest, SrcMedium };

inline const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::Ours:
            return "ours (FFT)";
        case Kind::SoxrHq:
            return "libsoxr HQ";
        case Kind::SoxrVhq:
            return "libsoxr VHQ";
        case Kind::SrcBest:
            return "libsamplerate SINC_BEST";
        case Kind::SrcMedium:
            return "libsamplerate SINC_MEDIUM";
    }
    // Reached only with a value outside the enumerators. A new Kind needs a case here and in
    // make_converter().
    return "?";
}

// `chunk` matters only to our converter; the peers take any number of frames per call.
inline std::unique_ptr<Converter> make_converter(Kind kind, std::uint32_t input_rate,
                                                 std::uint32_t output_rate, std::size_t chunk) {
    switch (kind) {
        case Kind::Ours:
            return std::make_unique<OursConverter>(input_rate, output_rate, chunk);
        case Kind::SoxrHq:
            return std::make_unique<SoxrConverter>(input_rate, output_rate, SOXR_HQ);
        case Kind::SoxrVhq:
            return std::make_unique<SoxrConverter>(input_rate, output_rate, SOXR_VHQ);
        case Kind::SrcBest:
            return std::make_unique<SamplerateConverter>(input_rate, output_rate,
                                                         SRC_SINC_BEST_QUALITY);
        case Kind::SrcMedium:
            return std::make_unique<SamplerateConverter>(input_rate, output_rate,
                                                         SRC_SINC_MEDIUM_QUALITY);
    }
    // Only for a value outside the enumerators; the benchmarks use the result without a null
    // check.
    return nullptr;
}

}  // namespace bench
