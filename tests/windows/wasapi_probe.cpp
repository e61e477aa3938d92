// Records the default microphone through the WASAPI device layer for a few seconds into a WAV
// file (mono, the device's rate), then tries loopback capture for a second and says what came.
// Used end to end under Wine, whose older releases have no loopback capture at all.
//
//   wasapi_probe SECONDS MIC_WAV

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "capture/dsp/fft_resampler.hpp"
#include "capture/wav/wav_writer.hpp"
#include "platform/windows/audio_host.hpp"
#include "platform/windows/system_audio_backend.hpp"

namespace {

using namespace capture::platform;

// Of every delivery of one stream: when its last frame was at the device, less the frames
// delivered up to it. How far these spread says how evenly the stamps (or the arrivals alone)
// place the packets. Capture thread; read after the stream is released.
class PlacementSpread {
  public:
    explicit PlacementSpread(double rate) : rate_(rate) {}

    void add(const DeliveryTimeInfo& timing, std::size_t frames) {
        const auto arrival = std::chrono::steady_clock::now();
        const auto last_frame = timing.last_frame_at(&std::chrono::steady_clock::now);
        all_frames_ += static_cast<double>(frames);
        ++deliveries_;
        if (timing.latency.count() != 0) ++stamped_;
        by_stamp_.add(seconds(last_frame) - all_frames_ / rate_);
        by_arrival_.add(seconds(arrival) - all_frames_ / rate_);
    }
    std::string text() const {
        char line[160];
        std::snprintf(line, sizeof line,
                      "%zu deliveries, %zu placed by their stamps, spread %.2f ms (by arrival "
                      "%.2f ms)",
                      deliveries_, stamped_, by_stamp_.width_ms(), by_arrival_.width_ms());
        return line;
    }

  private:
    struct Range {
        double least = 1e300;
        double most = -1e300;
        void add(double v) {
            least = std::min(least, v);
            most = std::max(most, v);
        }
        double width_ms() const { return most >= least ? (most - least) * 1000.0 : 0.0; }
    };
    static double seconds(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration<double>(t.time_since_epoch()).count();
    }

    double rate_;
    double all_frames_ = 0;
    std::size_t deliveries_ = 0;
    std::size_t stamped_ = 0;  // placed by the engine's stamp rather than their arrival
    Range by_stamp_;
    Range by_arrival_;
};

// Filled by the capture thread, read after the stream is released.
struct Recording {
    explicit Recording(double rate) : placement(rate) {}
    std::vector<float> mono;
    std::atomic<std::size_t> frames{0};
    PlacementSpread placement;
};

template <class Sample>
DataCallback<Sample> collect(Recording& out, unsigned channels, float scale) {
    return [&out, channels, scale](std::span<const Sample> block, const DeliveryTimeInfo& timing) {
        out.placement.add(timing, block.size() / channels);
        std::size_t at = out.frames.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i + channels <= block.size() && at < out.mono.size();
             i += channels, ++at) {
            float sum = 0;
            for (unsigned c = 0; c < channels; ++c) sum += static_cast<float>(block[i + c]);
            out.mono[at] = sum * scale / static_cast<float>(channels);
        }
        out.frames.store(at, std::memory_order_release);
    };
}

class CountingSink final : public AudioSink {
  public:
    CountingSink(std::atomic<std::size_t>& values, PlacementSpread& placement)
        : values_(values), placement_(placement) {}
    void on_output(const SystemAudioDelivery& delivery, const DeliveryTimeInfo& timing) override {
        std::size_t values = 0;
        for (const auto& b : delivery.buffers) values += b.byte_size / sizeof(float);
        values_ += values;
        placement_.add(timing, values / kSystemAudioFormat.channels);
    }

  private:
    std::atomic<std::size_t>& values_;
    PlacementSpread& placement_;
};

int record_mic(double seconds, const std::string& path) {
    windows::WasapiAudioHost host;
    auto device = host.default_input_device();
    if (!device) {
        std::fprintf(stderr, "mic: no default capture endpoint\n");
        return 1;
    }
    auto config = device->default_input_config();
    if (!config) {
        std::fprintf(stderr, "mic: %s\n", config.error().c_str());
        return 1;
    }
    std::fprintf(stderr, "mic: %u Hz, %u channels, %s\n", config->sample_rate, config->channels,
                 std::string(sample_format_name(config->format)).c_str());
    Recording recording(config->sample_rate);
    recording.mono.resize(static_cast<std::size_t>(seconds * config->sample_rate));
    const StreamConfig stream_config{config->sample_rate, config->channels};
    auto on_error = [](const std::string& text) {
        std::fprintf(stderr, "mic error: %s\n", text.c_str());
    };
    std::expected<std::unique_ptr<InputStream>, std::string> stream =
        std::unexpected(std::string("unsupported sample format"));
    if (config->format == SampleFormat::F32) {
        stream = device->build_input_stream_f32(
            stream_config, collect<float>(recording, config->channels, 1.0f), on_error);
    } else if (config->format == SampleFormat::I16) {
        stream = device->build_input_stream_i16(
            stream_config, collect<std::int16_t>(recording, config->channels, 1.0f / 32768),
            on_error);
    }
    if (!stream) {
        std::fprintf(stderr, "mic: %s\n", stream.error().c_str());
        return 1;
    }
    if (auto played = (*stream)->play(); !played) {
        std::fprintf(stderr, "mic: %s\n", played.error().c_str());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds + 0.5));
    stream->reset();

    const std::size_t frames = recording.frames.load(std::memory_order_acquire);
    std::fprintf(stderr, "mic: %zu frames\n", frames);
    std::fprintf(stderr, "mic: %s\n", recording.placement.text().c_str());
    // Converted to 16 kHz as the recorder does, 20 ms at a time, so the usual checker reads it.
    auto converter =
        capture::mixer::FftResampler::create(config->sample_rate, 16000, config->sample_rate / 50,
                                             1, 1, capture::mixer::FixedSide::Input);
    auto writer = capture::mixer::WavWriter::create(path, capture::mixer::kRecordingFormat);
    if (!converter || !writer) {
        std::fprintf(stderr, "mic: no converter or no file\n");
        return 1;
    }
    const std::size_t chunk = config->sample_rate / 50;
    std::vector<float> out(converter->max_output_frames());
    for (std::size_t at = 0; at + chunk <= frames; at += chunk) {
        const float* const in[1] = {recording.mono.data() + at};
        float* const outs[1] = {out.data()};
        auto view = capture::mixer::make_output_view(outs, out.size(), out.size());
        auto done = converter->process({in, chunk}, *view);
        if (!done) return 1;
        for (std::size_t i = 0; i < done->frames_written; ++i) (void)writer->write_sample(out[i]);
    }
    return writer->finalize() ? 0 : 1;
}

void try_loopback() {
    windows::WasapiSystemAudio backend;
    std::atomic<std::size_t> values{0};
    PlacementSpread placement(kSystemAudioFormat.sample_rate);
    auto stream = backend.start(std::make_unique<CountingSink>(values, placement));
    if (!stream) {
        std::fprintf(stderr, "loopback: %s\n", stream.error().c_str());
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    stream->reset();
    std::fprintf(stderr, "loopback: %zu frames in 1 s, %s\n", values.load() / 2,
                 placement.text().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wasapi_probe SECONDS MIC_WAV\n");
        return 2;
    }
    const int status = record_mic(std::atof(argv[1]), argv[2]);
    // Runs even when the microphone failed, so one run reports on both; the exit status is the
    // microphone's alone.
    try_loopback();
    return status;
}
