#include "capture/fft_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numeric>
#include <utility>

#include "capture/real_fft.hpp"
#include "capture/resampler_filter.hpp"

// Layout: the converter works on blocks of n whole rate units (input_rate/g input frames against
// output_rate/g output frames). Each input block is zero-padded to twice its length, transformed,
// multiplied by the low-pass spectrum, cut (or zero-extended) to the bins of a transform twice the
// output block long and transformed back: the zero padding makes that a linear, not circular,
// convolution. The first half of the result, plus the second half kept from the previous block,
// is one output block (overlap-add). The filter is centred on a whole number of output frames,
// which is the converter's fixed delay.

namespace capture::mixer {
namespace {

std::string count_text(std::size_t value) {
    return std::to_string(value);
}

}  // namespace

std::expected<OutputView, std::string> make_output_view(std::span<float* const> channel_pointers,
                                                        std::size_t buffer_frames,
                                                        std::size_t frames) {
    if (buffer_frames < frames) {
        return std::unexpected("Flat buffer is too short for requested dimensions, got: " +
                               count_text(buffer_frames) + ", required: " + count_text(frames));
    }
    return OutputView{channel_pointers, frames};
}

struct FftResampler::Impl {
    Impl(RealFft forward_fft, RealFft inverse_fft)
        : forward(std::move(forward_fft)), inverse(std::move(inverse_fft)) {}

    std::size_t chunk = 0;
    std::size_t channels = 0;
    std::size_t in_block = 0;
    std::size_t out_block = 0;
    std::size_t max_output = 0;
    std::size_t delay = 0;
    std::size_t product_bins = 0;  // bins carried from the input to the output transform
    RealFft forward;               // 2 * in_block
    RealFft inverse;               // 2 * out_block
    std::vector<std::complex<float>> filter;
    std::vector<std::vector<float>> held;  // per channel: input not yet converted
    std::vector<std::vector<float>> tail;  // per channel: second half of the last block
    std::size_t held_frames = 0;

    void convert_block(std::size_t channel, const float* block, float* out);
};

void FftResampler::Impl::convert_block(std::size_t channel, const float* block, float* out) {
    auto time_in = forward.time();
    std::copy_n(block, in_block, time_in.data());
    std::fill(time_in.begin() + static_cast<std::ptrdiff_t>(in_block), time_in.end(), 0.0f);
    forward.forward();

    // Plain real arithmetic: std::complex multiplication carries NaN/inf recovery we do not need.
    const auto* x = reinterpret_cast<const float*>(forward.spectrum().data());
    const auto* h = reinterpret_cast<const float*>(filter.data());
    auto spectrum_out = inverse.spectrum();
    auto* y = reinterpret_cast<float*>(spectrum_out.data());
    for (std::size_t k = 0; k < product_bins; ++k) {
        const float xr = x[2 * k], xi = x[2 * k + 1];
        const float hr = h[2 * k], hi = h[2 * k + 1];
        y[2 * k] = xr * hr - xi * hi;
        y[2 * k + 1] = xr * hi + xi * hr;
    }
    std::fill(spectrum_out.begin() + static_cast<std::ptrdiff_t>(product_bins), spectrum_out.end(),
              std::complex<float>{});
    inverse.inverse();

    const float* result = inverse.time().data();
    float* saved = tail[channel].data();
    for (std::size_t i = 0; i < out_block; ++i) {
        out[i] = result[i] + saved[i];
        saved[i] = result[out_block + i];
    }
}

std::expected<FftResampler, std::string> FftResampler::create(
    std::uint32_t input_rate, std::uint32_t output_rate, std::size_t chunk_frames,
    std::size_t sub_chunks, std::size_t channels, FixedSide fixed) {
    if (input_rate == 0) return std::unexpected("input sample rate must be greater than 0 Hz");
    if (output_rate == 0) return std::unexpected("output sample rate must be greater than 0 Hz");
    if (chunk_frames == 0) return std::unexpected("chunk size must be at least 1 frame");
    if (channels == 0) return std::unexpected("channel count must be at least 1");
    if (sub_chunks != 1) {
        return std::unexpected("only 1 sub-chunk per chunk is supported, got " +
                               count_text(sub_chunks));
    }
    if (fixed != FixedSide::Input) {
        return std::unexpected("only a fixed input side is supported");
    }

    const std::uint32_t g = std::gcd(input_rate, output_rate);
    const std::size_t unit_in = input_rate / g;
    const std::size_t unit_out = output_rate / g;
    // Units per block, computed in single precision.
    const auto units = static_cast<std::size_t>(
        std::ceil(static_cast<float>(chunk_frames) / static_cast<float>(unit_in)));

    const std::size_t in_block = units * unit_in;
    const std::size_t out_block = units * unit_out;
    auto forward = RealFft::create(2 * in_block, RealFft::Directions::Forward);
    if (!forward) return std::unexpected(forward.error());
    auto inverse = RealFft::create(2 * out_block, RealFft::Directions::Inverse);
    if (!inverse) return std::unexpected(inverse.error());

    auto impl = std::make_unique<Impl>(std::move(*forward), std::move(*inverse));
    impl->chunk = chunk_frames;
    impl->channels = channels;
    impl->in_block = in_block;
    impl->out_block = out_block;
    impl->max_output = (chunk_frames + in_block - 1) / in_block * out_block;
    impl->product_bins = std::min(in_block, out_block) + 1;

    // Centre the filter near the middle of the block on a whole output frame, and let it reach
    // as far as the block allows on either side so the convolution stays inside 2 * in_block.
    const double ratio = static_cast<double>(input_rate) / output_rate;
    impl->delay = impl->out_block / 2;
    const double center = static_cast<double>(impl->delay) * ratio;
    const double half_width = std::min(center, static_cast<double>(impl->in_block) - center);
    const auto design = design_low_pass(input_rate, output_rate, center, half_width);
    // The unnormalised inverse transform scales by the forward size; undo it in the filter.
    impl->filter = low_pass_spectrum(design, 2 * impl->in_block, impl->product_bins,
                                     1.0 / static_cast<double>(2 * impl->in_block));

    impl->held.assign(channels, std::vector<float>(impl->in_block + chunk_frames, 0.0f));
    impl->tail.assign(channels, std::vector<float>(impl->out_block, 0.0f));
    return FftResampler(std::move(impl));
}

FftResampler::FftResampler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FftResampler::FftResampler(FftResampler&&) noexcept = default;
FftResampler& FftResampler::operator=(FftResampler&&) noexcept = default;
FftResampler::~FftResampler() = default;

std::size_t FftResampler::input_block_frames() const {
    return impl_->in_block;
}
std::size_t FftResampler::output_block_frames() const {
    return impl_->out_block;
}
std::size_t FftResampler::max_output_frames() const {
    return impl_->max_output;
}
std::size_t FftResampler::input_frames_next() const {
    return impl_->chunk;
}
std::size_t FftResampler::channels() const {
    return impl_->channels;
}
std::size_t FftResampler::output_delay() const {
    return impl_->delay;
}

std::expected<ProcessedFrames, std::string> FftResampler::process(const InputView& in,
                                                                  const OutputView& out) {
    Impl& s = *impl_;
    if (in.channels.size() != s.channels) {
        return std::unexpected("input view has " + count_text(in.channels.size()) +
                               " channels, expected " + count_text(s.channels));
    }
    if (in.frames < s.chunk) {
        return std::unexpected("input view holds " + count_text(in.frames) +
                               " frames, a chunk is " + count_text(s.chunk));
    }
    if (out.channels.size() != s.channels) {
        return std::unexpected("output view has " + count_text(out.channels.size()) +
                               " channels, expected " + count_text(s.channels));
    }
    if (out.frames < s.max_output) {
        return std::unexpected("output view holds " + count_text(out.frames) +
                               " frames, a call may write " + count_text(s.max_output));
    }
    for (std::size_t ch = 0; ch < s.channels; ++ch) {
        if (in.channels[ch] == nullptr || out.channels[ch] == nullptr) {
            return std::unexpected("channel " + count_text(ch) + " has no buffer");
        }
    }

    const std::size_t total = s.held_frames + s.chunk;
    const std::size_t blocks = total / s.in_block;
    const std::size_t consumed = blocks * s.in_block;
    for (std::size_t ch = 0; ch < s.channels; ++ch) {
        float* held = s.held[ch].data();
        float* out_channel = out.channels[ch];
        if (s.held_frames == 0) {
            // Nothing held: blocks come straight from the chunk, only the rest is kept.
            const float* in_channel = in.channels[ch];
            for (std::size_t b = 0; b < blocks; ++b) {
                s.convert_block(ch, in_channel + b * s.in_block, out_channel + b * s.out_block);
            }
            std::copy(in_channel + consumed, in_channel + s.chunk, held);
            continue;
        }
        std::copy_n(in.channels[ch], s.chunk, held + s.held_frames);
        for (std::size_t b = 0; b < blocks; ++b) {
            s.convert_block(ch, held + b * s.in_block, out_channel + b * s.out_block);
        }
        std::memmove(held, held + consumed, (total - consumed) * sizeof(float));
    }
    s.held_frames = total - consumed;
    return ProcessedFrames{.frames_read = s.chunk, .frames_written = blocks * s.out_block};
}

}  // namespace capture::mixer
