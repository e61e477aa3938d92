#include "platform/macos/portable/coreaudio_format.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "platform/device_errors.hpp"

namespace capture::platform::coreaudio {
namespace {

constexpr std::uint32_t kFloat = kFlagIsFloat | kFlagIsPacked;
constexpr std::uint32_t kSigned = kFlagIsSignedInteger | kFlagIsPacked;
constexpr std::uint32_t kUnsigned = kFlagIsPacked;

StreamDescription pcm(std::uint32_t flags, std::uint32_t bits, std::uint32_t container_bytes,
                      std::uint32_t channels) {
    StreamDescription d;
    d.sample_rate = 48000.0;
    d.format_id = kFormatLinearPCM;
    d.format_flags = flags;
    d.channels_per_frame = channels;
    d.bits_per_channel = bits;
    d.bytes_per_frame = is_non_interleaved(flags) ? container_bytes : container_bytes * channels;
    d.frames_per_packet = 1;
    d.bytes_per_packet = d.bytes_per_frame;
    return d;
}

TEST(CoreAudioFormat, MapsEveryLinearPcmLayoutToItsSampleFormat) {
    struct Case {
        std::uint32_t flags;
        std::uint32_t bits;
        SampleFormat format;
    };
    const Case cases[] = {
        {kFloat, 32, SampleFormat::F32},    {kFloat, 64, SampleFormat::F64},
        {kSigned, 8, SampleFormat::I8},     {kSigned, 16, SampleFormat::I16},
        {kSigned, 24, SampleFormat::I24},   {kSigned, 32, SampleFormat::I32},
        {kSigned, 64, SampleFormat::I64},   {kUnsigned, 8, SampleFormat::U8},
        {kUnsigned, 16, SampleFormat::U16}, {kUnsigned, 32, SampleFormat::U32},
        {kUnsigned, 64, SampleFormat::U64},
    };
    for (const auto& c : cases) {
        for (std::uint32_t channels : {1u, 2u, 6u}) {
            for (std::uint32_t layout : {0u, kFlagIsNonInterleaved}) {
                auto d = pcm(c.flags | layout, c.bits, c.bits / 8, channels);
                EXPECT_EQ(sample_format_of(d), c.format) << sample_format_name(c.format) << " ch "
                                                         << channels << " flags " << d.format_flags;
            }
        }
    }
}

TEST(CoreAudioFormat, RefusesWhatIsNotOneOfTheEleven) {
    auto not_pcm = pcm(kFloat, 32, 4, 2);
    not_pcm.format_id = 0x61616320;  // 'aac '
    auto big_endian = pcm(kSigned | kFlagIsBigEndian, 16, 2, 2);
    auto padded_24 = pcm(kSigned, 24, 4, 2);  // 24 bits in a 4-byte container
    auto float_16 = pcm(kFloat, 16, 2, 1);
    auto unsigned_24 = pcm(kUnsigned, 24, 3, 1);
    auto no_channels = pcm(kFloat, 32, 4, 0);
    auto no_bits = pcm(kFloat, 0, 4, 2);
    for (const auto& d :
         {not_pcm, big_endian, padded_24, float_16, unsigned_24, no_channels, no_bits}) {
        EXPECT_FALSE(sample_format_of(d)) << d.format_flags << " " << d.bits_per_channel;
    }
    // Byte order does not matter for single bytes.
    EXPECT_EQ(sample_format_of(pcm(kSigned | kFlagIsBigEndian, 8, 1, 2)), SampleFormat::I8);
}

TEST(CoreAudioFormat, ClientFormatIsPackedInterleavedAndReadsBackAsTheSameFormat) {
    for (auto format : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16, SampleFormat::I24,
                        SampleFormat::F64}) {
        auto d = interleaved_client_format(format, 44100.0, 3);
        EXPECT_EQ(sample_format_of(d), format) << sample_format_name(format);
        EXPECT_FALSE(is_non_interleaved(d.format_flags));
        EXPECT_EQ(d.sample_rate, 44100.0);
        EXPECT_EQ(d.channels_per_frame, 3u);
        EXPECT_EQ(d.frames_per_packet, 1u);
        EXPECT_EQ(d.bytes_per_packet, d.bytes_per_frame);
        EXPECT_EQ(d.bytes_per_frame, 3u * d.bits_per_channel / 8);
    }
    EXPECT_EQ(interleaved_client_format(SampleFormat::F32, 48000.0, 2).format_flags, kFloat);
    EXPECT_EQ(interleaved_client_format(SampleFormat::I16, 48000.0, 2).format_flags, kSigned);
    EXPECT_EQ(interleaved_client_format(SampleFormat::U16, 48000.0, 2).format_flags, kUnsigned);
}

TEST(CoreAudioFormat, InterleaveFlagOfADelivery) {
    const std::array<AudioBuffer, 2> planar = {AudioBuffer{1, 3840, nullptr},
                                               AudioBuffer{1, 3840, nullptr}};
    const std::array<AudioBuffer, 1> one_stereo = {AudioBuffer{2, 7680, nullptr}};
    const std::array<AudioBuffer, 1> one_mono = {AudioBuffer{1, 3840, nullptr}};
    // The format description decides when there is one.
    EXPECT_TRUE(non_interleaved_delivery(kFloat | kFlagIsNonInterleaved, planar));
    EXPECT_FALSE(non_interleaved_delivery(kFloat, planar));
    EXPECT_TRUE(non_interleaved_delivery(kFlagIsNonInterleaved, one_mono));
    // Without one, the buffers' own channel counts do.
    EXPECT_TRUE(non_interleaved_delivery(std::nullopt, planar));
    EXPECT_FALSE(non_interleaved_delivery(std::nullopt, one_stereo));
    EXPECT_FALSE(non_interleaved_delivery(std::nullopt, one_mono));
    EXPECT_FALSE(non_interleaved_delivery(std::nullopt, {}));
    EXPECT_TRUE(is_non_interleaved(kFlagIsNonInterleaved));
    EXPECT_FALSE(is_non_interleaved(kFloat | kFlagIsBigEndian));
}

TEST(CoreAudioFormat, DeliveryFormatIsReadFromItsDescription) {
    auto at = [](StreamDescription d, double rate) {
        d.sample_rate = rate;
        return d;
    };
    struct Case {
        std::optional<StreamDescription> description;
        SystemAudioFormat format;
    };
    const Case cases[] = {
        {pcm(kFloat | kFlagIsNonInterleaved, 32, 4, 2), {48000, 2}},
        {at(pcm(kFloat, 32, 4, 2), 44100.0), {44100, 2}},
        {at(pcm(kFloat, 32, 4, 2), 47999.6), {48000, 2}},
        {pcm(kFloat, 32, 4, 1), {48000, 1}},
        {pcm(kFloat, 32, 4, 6), {48000, 6}},
        // Nothing to read: what the stream was configured for.
        {std::nullopt, kSystemAudioFormat},
    };
    for (const auto& c : cases) {
        const auto format = delivery_format_of(c.description);
        EXPECT_EQ(format, c.format) << format.sample_rate << " Hz " << format.channels << " ch";
    }
}

TEST(CoreAudioFormat, FirstDeliveryWarnsOnlyWhenNot48kStereoFloat) {
    const std::string expects = " (the recording expects 48000 Hz, 2 channels, F32)";
    // What the stream was asked for, planar (as ScreenCaptureKit delivers) or interleaved.
    EXPECT_EQ(delivery_format_warning(pcm(kFloat | kFlagIsNonInterleaved, 32, 4, 2)), std::nullopt);
    EXPECT_EQ(delivery_format_warning(pcm(kFloat, 32, 4, 2)), std::nullopt);

    auto at = [](StreamDescription d, double rate) {
        d.sample_rate = rate;
        return d;
    };
    auto aac = pcm(kFloat, 32, 4, 2);
    aac.format_id = 0x61616320;  // 'aac '
    struct Case {
        std::optional<StreamDescription> description;
        std::string text;
    };
    const Case cases[] = {
        {std::nullopt, "no stream description"},
        {at(pcm(kFloat, 32, 4, 2), 44100.0), "44100 Hz, 2 channels, F32"},
        {at(pcm(kFloat, 32, 4, 2), 47999.5), "47999.5 Hz, 2 channels, F32"},
        {pcm(kFloat | kFlagIsNonInterleaved, 32, 4, 1), "48000 Hz, 1 channel, F32"},
        {pcm(kFloat, 32, 4, 6), "48000 Hz, 6 channels, F32"},
        {pcm(kSigned, 16, 2, 2), "48000 Hz, 2 channels, I16"},
        {pcm(kFloat, 64, 8, 2), "48000 Hz, 2 channels, F64"},
        {pcm(kFloat | kFlagIsBigEndian, 32, 4, 2),
         "48000 Hz, 2 channels, 32-bit linear PCM, flags 0xB"},
        {aac, "48000 Hz, 2 channels, format 'aac '"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(delivery_format_warning(c.description),
                  "SCStream audio format: " + c.text + expects);
    }
}

TEST(CoreAudioFormat, NominalRateInWholeHertz) {
    EXPECT_EQ(rate_hz(48000.0), 48000u);
    EXPECT_EQ(rate_hz(44099.6), 44100u);
    EXPECT_EQ(rate_hz(0.0), 0u);
    EXPECT_EQ(rate_hz(-1.0), 0u);
    EXPECT_EQ(rate_hz(std::nan("")), 0u);
    EXPECT_EQ(rate_hz(1e12), 0u);
}

TEST(CoreAudioFormat, StatusTexts) {
    EXPECT_EQ(status_text(-50), "OSStatus -50");
    EXPECT_EQ(status_text(kStatusBadDevice), "OSStatus 560227702 ('!dev')");
    EXPECT_EQ(status_text(0x77686F3F), "OSStatus 2003332927 ('who?')");
    EXPECT_EQ(status_text(0x01020304), "OSStatus 16909060");

    using enum Operation;
    std::string not_available(device_errors::kDeviceNotAvailable);
    EXPECT_EQ(device_error_text(Configuration, kStatusBadDevice, "x"), not_available);
    EXPECT_EQ(device_error_text(Build, kStatusBadObject, "x"), not_available);
    EXPECT_EQ(device_error_text(Stream, kStatusBadStream, "x"), not_available);
    EXPECT_EQ(device_error_text(Play, kStatusBadDevice, "x"),
              device_errors::kPlayDeviceNotAvailable);
    EXPECT_EQ(device_error_text(Build, kStatusUnitFormatNotSupported, "x"),
              device_errors::kStreamConfigNotSupported);
    EXPECT_EQ(device_error_text(Build, kStatusUnsupportedFormat, "x"),
              device_errors::kStreamConfigNotSupported);
    EXPECT_EQ(
        device_error_text(Play, kStatusUnitFormatNotSupported, "AudioOutputUnitStart"),
        "A backend-specific error has occurred: AudioOutputUnitStart failed: OSStatus -10868");
    EXPECT_EQ(device_error_text(Stream, -50, "AudioUnitRender"),
              "A backend-specific error has occurred: AudioUnitRender failed: OSStatus -50");
}

}  // namespace
}  // namespace capture::platform::coreaudio
