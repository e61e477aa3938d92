#include "capture/dsp/stereo_interleaver.hpp"

#include <algorithm>

namespace capture::mixer {

StereoInterleaver::StereoInterleaver(std::size_t max_lead, std::size_t batch_frames)
    : held_(std::max<std::size_t>(max_lead, 1), 0.0f),
      batch_(2 * std::max<std::size_t>(batch_frames, 1), 0.0f) {}

void StereoInterleaver::flush(std::expected<void, std::string>& result, FrameSink& sink) {
    if (batched_ == 0) return;
    auto written = sink.write_frames(std::span<const float>(batch_).first(batched_));
    if (!written && result) result = std::move(written);
    batched_ = 0;
}

void StereoInterleaver::emit_held(std::size_t n, const float* other,
                                  std::expected<void, std::string>& result, FrameSink& sink) {
    const std::size_t mine = held_channel_;
    const std::size_t theirs = 1 - mine;
    // The ring in at most two runs, each straight through.
    for (std::size_t done = 0; done < n;) {
        const std::size_t from = (head_ + done) % held_.size();
        const std::size_t run = std::min(n - done, held_.size() - from);
        const float* held = held_.data() + from;
        for (std::size_t i = 0; i < run; ++i) {
            batch_[batched_ + mine] = held[i];
            batch_[batched_ + theirs] = other ? other[done + i] : 0.0f;
            batched_ += 2;
            if (batched_ == batch_.size()) flush(result, sink);
        }
        done += run;
    }
    head_ = (head_ + n) % held_.size();
    count_ -= n;
    frames_ += n;
}

std::expected<void, std::string> StereoInterleaver::push(std::size_t channel,
                                                         std::span<const float> samples,
                                                         FrameSink& sink) {
    std::expected<void, std::string> result;
    pushed_[channel] += samples.size();
    // Late samples whose instants were already written as silence.
    const auto skipped =
        static_cast<std::size_t>(std::min<std::uint64_t>(skip_[channel], samples.size()));
    skip_[channel] -= skipped;
    samples = samples.subspan(skipped);

    while (!samples.empty()) {
        if (count_ > 0 && held_channel_ != channel) {
            // The other channel is ahead: pair its held samples with these.
            const std::size_t n = std::min(count_, samples.size());
            emit_held(n, samples.data(), result, sink);
            samples = samples.subspan(n);
            continue;
        }
        held_channel_ = channel;
        if (count_ == held_.size()) {
            // The other channel is too far behind: its oldest instants become silence.
            const std::size_t n = std::min(count_, samples.size());
            emit_held(n, nullptr, result, sink);
            skip_[1 - channel] += n;
            silenced_[1 - channel] += n;
            continue;
        }
        const std::size_t n = std::min(held_.size() - count_, samples.size());
        const std::size_t tail = (head_ + count_) % held_.size();
        const std::size_t first = std::min(n, held_.size() - tail);
        std::copy_n(samples.begin(), first, held_.begin() + static_cast<std::ptrdiff_t>(tail));
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(first), n - first, held_.begin());
        count_ += n;
        samples = samples.subspan(n);
    }
    flush(result, sink);
    return result;
}

std::expected<void, std::string> StereoInterleaver::finish(FrameSink& sink) {
    std::expected<void, std::string> result;
    emit_held(count_, nullptr, result, sink);
    flush(result, sink);
    skip_ = {};
    return result;
}

}  // namespace capture::mixer
