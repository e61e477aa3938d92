#pragma once

#include <opus.h>

#include <cstdint>

namespace capture::mixer {

// What both Opus writers set alike.

// The longest a page is held back, in 48 kHz samples: a quarter second. A killed recording
// loses that and the mixer's own cadence at most; the page headers cost about 30 bytes four
// times a second, under 1% of 32 kbit/s.
inline constexpr int kOpusMaxPageDelay = 12000;

// Half the default's effort: 35% less CPU for 1-2% more bytes on speech (bench/formats.sh).
inline constexpr int kOpusComplexity = 5;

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
