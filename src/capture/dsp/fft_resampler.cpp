#include "capture/dsp/fft_resampler.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numeric>
#include <utility>

#include "capture/dsp/rate_steps.hpp"
#include "capture/dsp/real_fft.hpp"
#include "capture/dsp/resampler_filter.hpp"

// Layout. The contract works in blocks of n whole rate units (input_rate/g input frames against
// output_rate/g output frames), n the smallest count with no prime factor above 7 that covers a
// chunk: every completed input block releases one output block.
//
// Inside, the signal is filtered by overlap-add over hops of `hop_blocks` blocks: a hop of input
// is zero-padded (by one block, at least 20 ms), transformed, multiplied by the low-pass
// spectrum, cut (or zero-extended) to the bins of the transform of the same duration at the
// output rate and transformed back. The padding makes that a linear, not circular, convolution:
// the filter spans at most the padding. The first hop_blocks output blocks of the result, plus
// the tail kept from the previous hops, are final; the rest is kept for the next hop.
//
// Short (20 ms) blocks are converted three to a hop, so that three quarters of every transform
// carry new input rather than half; the converted blocks wait in a queue that is primed with
// hop_blocks - 1 blocks of silence, so that each completed input block can release its output
// block at once. The filter is centred on a whole number of output frames; that, plus the
// primed silence, is the converter's fixed delay.

namespace capture::mixer {
namespace {

std::string count_text(std::size_t value) {
    return std::to_string(value);
}

// Blocks of at most this many milliseconds of input are converted three to a hop.
constexpr std::size_t kShortBlockMs = 30;

// The smallest count of at least `n` with no prime factor above 7. FFTW plans transforms of such
// sizes in about a millisecond; a factor such as 13 or 17 (a block of 221 units) takes it ten
// times that, even estimated.
std::size_t smooth_count_at_least(std::size_t n) {
    while (!seven_smooth(static_cast<std::uint32_t>(n))) ++n;
    return n;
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
    std::size_t hop_in = 0;        // input frames per transform
    std::size_t hop_out = 0;       // output frames final after each transform
    std::size_t product_bins = 0;  // bins carried from the input to the output transform
    RealFft forward;               // hop_in + padding
    RealFft inverse;               // hop_out + padding at the output rate
    std::vector<std::complex<float>> filter;
    // Per channel:
    std::vector<std::vector<float>> held;     // input not yet transformed
    std::vector<std::vector<float>> overlap;  // tail of the previous transforms
    std::vector<std::vector<float>> queue;    // converted frames not yet released
    std::size_t held_frames = 0;
    std::size_t queue_start = 0;  // first unreleased frame in the queue
    std::size_t queued_frames = 0;
    std::size_t unreleased_input = 0;  // input frames of the block not yet complete

    void convert_hop(std::size_t channel, const float* hop, float* out);
};

void FftResampler::Impl::convert_hop(std::size_t channel, const float* hop, float* out) {
    auto time_in = forward.time();
    std::copy_n(hop, hop_in, time_in.data());
    std::fill(time_in.begin() + static_cast<std::ptrdiff_t>(hop_in), time_in.end(), 0.0f);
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

    // Overlap-add: the transform's first frames complete what the previous ones left.
    float* result = inverse.time().data();
    float* kept = overlap[channel].data();
    const std::size_t kept_frames = overlap[channel].size();
    for (std::size_t i = 0; i < kept_frames; ++i) result[i] += kept[i];
    std::copy_n(result, hop_out, out);
    std::copy_n(result + hop_out, kept_frames, kept);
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
    // Units per block: enough for a chunk (computed in single precision), rounded up to a count
    // whose transforms plan fast.
    const std::size_t units = smooth_count_at_least(static_cast<std::size_t>(
        std::ceil(static_cast<float>(chunk_frames) / static_cast<float>(unit_in))));
    const std::size_t in_block = units * unit_in;
    const std::size_t out_block = units * unit_out;
    const std::size_t hop_blocks = in_block * 1000 <= kShortBlockMs * input_rate ? 3 : 1;

    // Zero padding after each hop: one block, and never less than 20 ms, so that even tiny
    // blocks leave the filter room.
    const std::size_t pad_units = std::max(units, (input_rate / 50 + unit_in - 1) / unit_in);
    const std::size_t pad_in = pad_units * unit_in;
    const std::size_t pad_out = pad_units * unit_out;

    auto forward = RealFft::create(hop_blocks * in_block + pad_in, RealFft::Directions::Forward);
    if (!forward) return std::unexpected(forward.error());
    auto inverse = RealFft::create(hop_blocks * out_block + pad_out, RealFft::Directions::Inverse);
    if (!inverse) return std::unexpected(inverse.error());

    auto impl = std::make_unique<Impl>(std::move(*forward), std::move(*inverse));
    impl->chunk = chunk_frames;
    impl->channels = channels;
    impl->in_block = in_block;
    impl->out_block = out_block;
    impl->max_output = (chunk_frames + in_block - 1) / in_block * out_block;
    impl->hop_in = hop_blocks * in_block;
    impl->hop_out = hop_blocks * out_block;
    impl->product_bins = std::min(impl->forward.size(), impl->inverse.size()) / 2 + 1;

    // Centre the filter near the middle of the padding block on a whole output frame, and let it
    // reach as far as that block allows on either side.
    const double ratio = static_cast<double>(input_rate) / output_rate;
    const std::size_t filter_delay = pad_out / 2;
    const double center = static_cast<double>(filter_delay) * ratio;
    const double half_width = std::min(center, static_cast<double>(pad_in) - center);
    const auto design = design_low_pass(input_rate, output_rate, center, half_width);
    // The unnormalised inverse transform scales by the forward size; undo it in the filter.
    impl->filter = low_pass_spectrum(design, impl->forward.size(), impl->product_bins,
                                     1.0 / static_cast<double>(impl->forward.size()));

    const std::size_t primed = (hop_blocks - 1) * out_block;
    impl->delay = filter_delay + primed;
    const std::size_t hops_per_call = (chunk_frames + impl->hop_in - 1) / impl->hop_in + 1;
    impl->held.assign(channels, std::vector<float>(impl->hop_in + chunk_frames, 0.0f));
    impl->overlap.assign(channels, std::vector<float>(pad_out, 0.0f));
    impl->queue.assign(channels, std::vector<float>(primed + hops_per_call * impl->hop_out, 0.0f));
    impl->queued_frames = primed;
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
    const std::size_t hops = total / s.hop_in;
    const std::size_t consumed = hops * s.hop_in;
    const std::size_t blocks = (s.unreleased_input + s.chunk) / s.in_block;
    const std::size_t released = blocks * s.out_block;
    for (std::size_t ch = 0; ch < s.channels; ++ch) {
        float* held = s.held[ch].data();
        float* queue = s.queue[ch].data();
        std::copy_n(in.channels[ch], s.chunk, held + s.held_frames);
        if (hops > 0) {
            // Make room at the end of the queue, then append the converted hops.
            std::memmove(queue, queue + s.queue_start, s.queued_frames * sizeof(float));
            for (std::size_t h = 0; h < hops; ++h) {
                s.convert_hop(ch, held + h * s.hop_in, queue + s.queued_frames + h * s.hop_out);
            }
            std::memmove(held, held + consumed, (total - consumed) * sizeof(float));
        }
        // One output block per completed input block; the primed queue always holds them.
        const std::size_t start = hops > 0 ? 0 : s.queue_start;
        std::copy_n(queue + start, released, out.channels[ch]);
    }
    if (hops > 0) s.queue_start = 0;
    s.held_frames = total - consumed;
    s.queue_start += released;
    s.queued_frames += hops * s.hop_out - released;
    s.unreleased_input = s.unreleased_input + s.chunk - blocks * s.in_block;
    return ProcessedFrames{.frames_read = s.chunk, .frames_written = released};
}

}  // namespace capture::mixer
