#include "capture/dsp/fft_resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace capture::mixer {
namespace {

FftResampler make_converter(std::uint32_t input_rate, std::size_t chunk,
                            std::uint32_t output_rate = 16000) {
    auto converter = FftResampler::create(input_rate, output_rate, chunk, 1, 1, FixedSide::Input);
    if (!converter) throw std::runtime_error(converter.error());
    return std::move(*converter);
}

// Feeds `input` chunk by chunk and returns everything written.
std::vector<float> convert_all(FftResampler& converter, const std::vector<float>& input) {
    const std::size_t chunk = converter.input_frames_next();
    std::vector<float> out_buffer(converter.max_output_frames());
    float* out_channel = out_buffer.data();
    std::vector<float> output;
    for (std::size_t at = 0; at + chunk <= input.size(); at += chunk) {
        const float* in_channel = input.data() + at;
        auto view = make_output_view({&out_channel, 1}, out_buffer.size(), out_buffer.size());
        auto done = converter.process(InputView{{&in_channel, 1}, chunk}, *view);
        if (!done) throw std::runtime_error(done.error());
        output.insert(output.end(), out_buffer.begin(),
                      out_buffer.begin() + static_cast<std::ptrdiff_t>(done->frames_written));
    }
    return output;
}

std::vector<float> tone(double frequency, double amplitude, std::uint32_t rate,
                        std::size_t frames) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency *
                                                             static_cast<double>(i) / rate));
    }
    return samples;
}

double db(double ratio) {
    return 20.0 * std::log10(ratio);
}

struct BlockCase {
    std::uint32_t input_rate;
    std::size_t chunk;
    std::size_t in_block;
    std::size_t out_block;
    std::size_t max_output;
};

TEST(FftResampler, BlockArithmeticForEveryRate) {
    const BlockCase cases[] = {
        {8000, 160, 160, 320, 320},    {11025, 220, 441, 640, 640},    {16000, 320, 320, 320, 320},
        {22050, 441, 441, 320, 320},   {44100, 882, 882, 320, 320},    {48000, 960, 960, 320, 320},
        {96000, 1920, 1920, 320, 320}, {44056, 881, 5507, 2000, 2000}, {48000, 1, 3, 1, 1},
        {48000, 1000, 1008, 336, 336},  // 334 units would hold a factor of 167: 336 plan fast
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.input_rate) + " Hz, chunk " + std::to_string(c.chunk));
        auto converter = make_converter(c.input_rate, c.chunk);
        EXPECT_EQ(converter.input_block_frames(), c.in_block);
        EXPECT_EQ(converter.output_block_frames(), c.out_block);
        EXPECT_EQ(converter.max_output_frames(), c.max_output);
        EXPECT_EQ(converter.input_frames_next(), c.chunk);
        EXPECT_EQ(converter.channels(), 1u);

        // Over many calls the output is exactly one block per whole input block fed so far, and
        // a constant input comes out unchanged once the delay has passed.
        const std::size_t settled =
            (converter.output_delay() + 4 * c.out_block + 400) * c.input_rate / 16000;
        const std::size_t calls = settled / c.chunk + 7;
        const auto written = convert_all(converter, std::vector<float>(calls * c.chunk, 0.25f));
        ASSERT_EQ(written.size(), calls * c.chunk / c.in_block * c.out_block);
        ASSERT_GT(written.size(), converter.output_delay() + 2 * c.out_block);
        EXPECT_NEAR(written.back(), 0.25f, 1e-5f);
    }
}

TEST(FftResampler, HoldsInputUntilABlockIsComplete) {
    // 44056 Hz: g = 8, a block is 5507 input frames against 2000 output frames, the chunk 881.
    auto converter = make_converter(44056, 881);
    std::vector<float> chunk(881, 0.1f);
    const float* in_channel = chunk.data();
    std::vector<float> out(converter.max_output_frames());
    float* out_channel = out.data();
    const auto view = make_output_view({&out_channel, 1}, out.size(), out.size());
    ASSERT_TRUE(view);
    std::vector<std::size_t> written;
    for (int call = 0; call < 14; ++call) {
        auto done = converter.process(InputView{{&in_channel, 1}, chunk.size()}, *view);
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(done->frames_read, 881u);
        written.push_back(done->frames_written);
    }
    // 7 chunks make 6167 frames: one block out, 660 held; 6 more make 5946: the next block.
    const std::vector<std::size_t> expected{0, 0, 0, 0, 0, 0, 2000, 0, 0, 0, 0, 0, 2000, 0};
    EXPECT_EQ(written, expected);
}

TEST(FftResampler, RefusesUnsupportedSettings) {
    struct Case {
        std::uint32_t input_rate, output_rate;
        std::size_t chunk, sub_chunks, channels;
        FixedSide fixed;
        const char* text;
    };
    const Case cases[] = {
        {0, 16000, 960, 1, 1, FixedSide::Input, "input sample rate must be greater than 0 Hz"},
        {48000, 0, 960, 1, 1, FixedSide::Input, "output sample rate must be greater than 0 Hz"},
        {48000, 16000, 0, 1, 1, FixedSide::Input, "chunk size must be at least 1 frame"},
        {48000, 16000, 960, 1, 0, FixedSide::Input, "channel count must be at least 1"},
        {48000, 16000, 960, 2, 1, FixedSide::Input,
         "only 1 sub-chunk per chunk is supported, got 2"},
        {48000, 16000, 960, 1, 1, FixedSide::Output, "only a fixed input side is supported"},
        {48000, 16000, 960, 1, 1, FixedSide::Both, "only a fixed input side is supported"},
    };
    for (const auto& c : cases) {
        auto converter = FftResampler::create(c.input_rate, c.output_rate, c.chunk, c.sub_chunks,
                                              c.channels, c.fixed);
        ASSERT_FALSE(converter);
        EXPECT_EQ(converter.error(), c.text);
    }
}

TEST(FftResampler, OutputViewRefusesShortBuffer) {
    std::vector<float> buffer(319);
    float* channel = buffer.data();
    auto view = make_output_view({&channel, 1}, buffer.size(), 320);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error(),
              "Flat buffer is too short for requested dimensions, got: 319, required: 320");

    auto exact = make_output_view({&channel, 1}, buffer.size(), 319);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->frames, 319u);
}

TEST(FftResampler, ProcessRefusesMismatchedViews) {
    auto converter = make_converter(48000, 960);
    std::vector<float> input(960), output(320);
    const float* in_channel = input.data();
    const float* in_two[] = {input.data(), input.data()};
    float* out_channel = output.data();
    const InputView in{{&in_channel, 1}, 960};
    const OutputView out{{&out_channel, 1}, 320};

    auto short_input = converter.process(InputView{{&in_channel, 1}, 959}, out);
    ASSERT_FALSE(short_input);
    EXPECT_EQ(short_input.error(), "input view holds 959 frames, a chunk is 960");
    auto two_channels = converter.process(InputView{in_two, 960}, out);
    ASSERT_FALSE(two_channels);
    EXPECT_EQ(two_channels.error(), "input view has 2 channels, expected 1");
    auto short_output = converter.process(in, OutputView{{&out_channel, 1}, 319});
    ASSERT_FALSE(short_output);
    EXPECT_EQ(short_output.error(), "output view holds 319 frames, a call may write 320");

    // A refused call consumes nothing: the next good call still writes one block.
    auto done = converter.process(in, out);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->frames_read, 960u);
    EXPECT_EQ(done->frames_written, 320u);
}

// Channels are converted independently: each matches the same signal converted alone.
TEST(FftResampler, ConvertsChannelsIndependently) {
    const std::size_t chunk = 882;
    auto stereo = FftResampler::create(44100, 16000, chunk, 1, 2, FixedSide::Input);
    ASSERT_TRUE(stereo) << stereo.error();
    const auto left = tone(997.0, 0.5, 44100, 20 * chunk);
    const auto right = tone(3163.0, 0.25, 44100, 20 * chunk);
    std::vector<float> out_left(stereo->max_output_frames()), out_right(out_left.size());
    float* out_channels[] = {out_left.data(), out_right.data()};
    std::vector<float> got_left, got_right;
    for (std::size_t at = 0; at < left.size(); at += chunk) {
        const float* in_channels[] = {left.data() + at, right.data() + at};
        auto done = stereo->process(InputView{in_channels, chunk},
                                    OutputView{out_channels, out_left.size()});
        ASSERT_TRUE(done) << done.error();
        got_left.insert(got_left.end(), out_left.begin(), out_left.begin() + 320);
        got_right.insert(got_right.end(), out_right.begin(), out_right.begin() + 320);
    }
    auto mono_left = make_converter(44100, chunk);
    auto mono_right = make_converter(44100, chunk);
    EXPECT_EQ(got_left, convert_all(mono_left, left));
    EXPECT_EQ(got_right, convert_all(mono_right, right));
}

struct ToneCase {
    std::uint32_t input_rate;
    double min_snr_db;
};

// Residual of a converted off-grid tone against the analytic tone delayed by the reported delay.
// A tone at a multiple of 50 Hz repeats in every 20 ms block and would hide a circular wrap.
TEST(FftResampler, OffGridToneMatchesDelayedSine) {
    const ToneCase cases[] = {
        {8000, 122.0},  {11025, 120.0}, {16000, 121.0}, {22050, 121.0}, {44100, 122.0},
        {48000, 121.0}, {96000, 123.0}, {44056, 119.0}, {44101, 119.0},  // a prime rate: the
                                                                         // filter's spectrum from
                                                                         // the largest transforms
    };
    const double frequency = 997.0;
    const double amplitude = 0.5;  // -6 dBFS
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input_rate);
        auto converter = make_converter(c.input_rate, c.input_rate / 50);
        // 3 s: a prime rate's block is a second long, and the filter takes two more.
        const auto output = convert_all(
            converter, tone(frequency, amplitude, c.input_rate, 3 * std::size_t{c.input_rate}));
        const std::size_t delay = converter.output_delay();
        // Skip the start-up response: the filter's first full overlap is a block past the delay.
        const std::size_t start = delay + converter.output_block_frames();
        ASSERT_GT(output.size(), start + 4000);
        double signal = 0.0, error = 0.0;
        for (std::size_t m = start; m < output.size(); ++m) {
            const double t = static_cast<double>(m - delay) / 16000.0;
            const double expected = amplitude * std::sin(2.0 * std::numbers::pi * frequency * t);
            signal += expected * expected;
            error += (output[m] - expected) * (output[m] - expected);
        }
        const double snr = 10.0 * std::log10(signal / error);
        EXPECT_GT(snr, c.min_snr_db);
    }
}

struct RejectCase {
    std::uint32_t input_rate;
    double frequency;
    double min_rejection_db;
};

// Tones above the output's Nyquist frequency must not fold back into the output.
TEST(FftResampler, RejectsTonesAboveOutputNyquist) {
    const RejectCase cases[] = {
        {48000, 9700.0, 127.0},
        {44100, 8513.0, 128.0},
        {96000, 31013.0, 130.0},
        {44101, 8513.0, 128.0},
    };
    const double amplitude = 0.5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        auto converter = make_converter(c.input_rate, c.input_rate / 50);
        const auto output =
            convert_all(converter, tone(c.frequency, amplitude, c.input_rate, c.input_rate / 2));
        const std::size_t start = converter.output_delay() + converter.output_block_frames();
        double energy = 0.0;
        for (std::size_t m = start; m < output.size(); ++m) energy += output[m] * output[m];
        const double rms = std::sqrt(energy / static_cast<double>(output.size() - start));
        const double rejection = db(amplitude / std::sqrt(2.0) / rms);
        EXPECT_GT(rejection, c.min_rejection_db);
    }
}

}  // namespace
}  // namespace capture::mixer
