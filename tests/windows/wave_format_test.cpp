/*
 * Checks how Windows wave format descriptions are translated into the capture layer's own sample
 * formats and input settings. Formats are built in memory, either in the short form by
 * plain_format or in the extensible form by a shared helper, and handed to the conversion
 * functions, so no audio device is opened. Unreadable descriptions must give an empty result. The
 * last test feeds the loopback format back through the same conversion, which ties what is
 * requested to what can be read.
 */
#include "platform/windows/wave_format.hpp"

#include <gtest/gtest.h>

#include "fake_wasapi.hpp"

namespace capture::platform::windows {
namespace {

using test::extensible_format;

// Derives the two size fields from the others, so a case stays consistent unless it breaks a field
// on purpose: 2 channels of 16 bits give 4 bytes a frame, and at 48000 Hz 192000 bytes a second.
// The value initialisation leaves cbSize at 0, meaning that no extension follows.
WAVEFORMATEX plain_format(WORD tag, WORD bits, DWORD rate, WORD channels) {
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

TEST(WaveFormat, MapsEachContainerToTheDeviceLayersFormat) {
    struct Case {
        const char* what;
        WAVEFORMATEXTENSIBLE format;
        std::optional<SampleFormat> expected;
    };
    const Case cases[] = {
        {"float 32 (the usual mix format)", extensible_format(true, 32, 48000, 2),
         SampleFormat::F32},
        {"float 64", extensible_format(true, 64, 48000, 2), SampleFormat::F64},
        {"pcm 16", extensible_format(false, 16, 44100, 1), SampleFormat::I16},
        {"pcm 8 is unsigned", extensible_format(false, 8, 8000, 1), SampleFormat::U8},
        {"pcm 24 packed", extensible_format(false, 24, 48000, 2), SampleFormat::I24},
        {"pcm 24 in a 32-bit container", extensible_format(false, 32, 48000, 2, 24),
         SampleFormat::I32},
        {"float 16 does not exist", extensible_format(true, 16, 48000, 2), std::nullopt},
        {"pcm 12 bits", extensible_format(false, 12, 48000, 2), std::nullopt},
    };
    // Streaming the row's description into the assertion tells which row failed, as the rows share
    // one line.
    for (const auto& c : cases) {
        EXPECT_EQ(wave_sample_format(c.format.Format), c.expected) << c.what;
    }
}

TEST(WaveFormat, ReadsPlainTagsAndRejectsWhatItCannotRead) {
    EXPECT_EQ(wave_sample_format(plain_format(WAVE_FORMAT_IEEE_FLOAT, 32, 48000, 2)),
              SampleFormat::F32);
    EXPECT_EQ(wave_sample_format(plain_format(WAVE_FORMAT_PCM, 16, 48000, 2)), SampleFormat::I16);

    auto odd_alignment = plain_format(WAVE_FORMAT_PCM, 16, 48000, 2);
    // Two 16-bit channels take 4 bytes a frame, so 6 contradicts the other fields.
    odd_alignment.nBlockAlign = 6;
    EXPECT_EQ(wave_sample_format(odd_alignment), std::nullopt);
    // Extensible, but too short to hold the subformat.
    auto truncated = extensible_format(true, 32, 48000, 2);
    truncated.Format.cbSize = 0;
    EXPECT_EQ(wave_sample_format(truncated.Format), std::nullopt);
    auto unknown = extensible_format(true, 32, 48000, 2);
    unknown.SubFormat = GUID{};
    EXPECT_EQ(wave_sample_format(unknown.Format), std::nullopt);
    EXPECT_EQ(wave_sample_format(plain_format(0x0055 /* MPEG layer 3 */, 0, 48000, 2)),
              std::nullopt);
}

TEST(WaveFormat, InputConfigCarriesRateAndChannelsAndRefusesZeroes) {
    const auto config = wave_input_config(extensible_format(true, 32, 44100, 6).Format);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->sample_rate, 44100u);
    EXPECT_EQ(config->channels, 6);
    EXPECT_EQ(config->format, SampleFormat::F32);

    EXPECT_FALSE(wave_input_config(extensible_format(true, 32, 0, 2).Format));
    EXPECT_FALSE(wave_input_config(extensible_format(true, 32, 48000, 0).Format));
}

TEST(WaveFormat, LoopbackAsksForStereoFloatAt48kHz) {
    const auto format = loopback_wave_format();
    const auto config = wave_input_config(format.Format);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->sample_rate, 48000u);
    EXPECT_EQ(config->channels, 2);
    EXPECT_EQ(config->format, SampleFormat::F32);
    // Two channels of 4-byte floats make 8 bytes a frame.
    EXPECT_EQ(format.Format.nAvgBytesPerSec, 48000u * 8);
    EXPECT_EQ(format.dwChannelMask, static_cast<DWORD>(SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT));
}

}  // namespace
}  // namespace capture::platform::windows
