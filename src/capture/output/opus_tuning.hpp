#pragma once

#include <opus.h>

#include <cstdint>

namespace capture::mixer {

// What both Opus writers set alike.

// The longest a page is held back, in 48 kHz samples: a quarter second. A killed recording
// loses that and the mixer's own cadence at most; the page headers cost about 30 bytes four
// times a second, under 1% of 32 kbit/s.
inline constexpr int kOpusMaxPageDelay = 12000;

// libopus's least effort. On 16 kHz speech at 32 kbit/s (SILK, wideband) it costs 40% of the
// CPU of complexity 5 and 20% of the default 10, the part of a recording's CPU the goal of at
// most half again the WAV path's leaves room for; what it gives up is the delayed-decision
// quantiser and the finer noise shaping: 2.4 dB less segmental SNR and 0.6 dB more log-spectral
// distance than 5, with files no larger (bench/bench_opus_settings.cpp, bench/formats.sh).
inline constexpr int kOpusComplexity = 0;

// Each packet's length: 40 ms costs as little as 20 and keeps as much of the speech (60 ms lost
// some), with half the packets to page.
inline constexpr int kOpusPacketMs = 40;
// The same length as libopusenc takes it.
inline constexpr int kOpusFrameDuration = OPUS_FRAMESIZE_40_MS;

// The widest Opus band a file of `rate` Hz has content for.
inline int opus_max_bandwidth(std::uint32_t rate) {
    if (rate <= 8000) return OPUS_BANDWIDTH_NARROWBAND;
    if (rate <= 12000) return OPUS_BANDWIDTH_MEDIUMBAND;
    if (rate <= 16000) return OPUS_BANDWIDTH_WIDEBAND;
    if (rate <= 24000) return OPUS_BANDWIDTH_SUPERWIDEBAND;
    return OPUS_BANDWIDTH_FULLBAND;
}

// The bitrate is each track's: two unrelated tracks coded as a stereo pair at the bitrate of one
// leak into each other (voice mode codes mid and side at 32 kbit/s; twice that keeps them apart).
inline opus_int32 opus_stream_bitrate(std::uint32_t per_track, std::uint16_t channels) {
    return static_cast<opus_int32>(per_track * channels);
}

}  // namespace capture::mixer
