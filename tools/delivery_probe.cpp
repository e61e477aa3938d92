// Records several sources of a PulseAudio (or pipewire-pulse) server at once, in one client,
// with the same stream settings as the recorder, and logs when each delivery arrived: for
// measuring how a server's own setup delays one source against another, independently of the
// recorder's timing.
//
//   delivery_probe SECONDS PREFIX SOURCE:RATE:CHANNELS:s16|f32 ...
//
// For source number N (from 0) it writes PREFIX-N.raw (the audio as delivered, little-endian)
// and PREFIX-N.log: one line "d ARRIVAL_NS FRAMES" per delivery (steady clock, frames delivered
// so far including it), and twice a second a line "t ARRIVAL_NS BUFFER_USEC SOURCE_USEC
// STREAM_LATENCY_USEC READ_INDEX_BYTES" with what the server says about the stream. Each delivery
// also asks the server for the stream's timing at once; the answer is a line "s ANSWERED_NS
// SERVER_NS SOURCE_USEC WRITE_FRAMES READ_FRAMES SYNCHRONIZED": when it arrived, the server's
// clock when it answered (moved onto the steady clock), and the frames it had written into the
// stream and sent by then.

#include <pulse/pulseaudio.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Probe {
    pa_stream* stream = nullptr;
    pa_sample_spec sample_format{};
    std::FILE* raw = nullptr;
    std::FILE* log = nullptr;
    std::uint64_t frames = 0;
    pa_usec_t buffer_usec = 0;
    pa_usec_t source_usec = 0;
};

// A system-clock instant (what the server's timing carries) on the steady clock.
long long steady_ns_of(const timeval& system) {
    timeval now{};
    gettimeofday(&now, nullptr);
    const long long steady = now_ns();
    const long long system_ns = static_cast<long long>(system.tv_sec) * 1'000'000'000LL +
                                static_cast<long long>(system.tv_usec) * 1000LL;
    const long long now_system_ns = static_cast<long long>(now.tv_sec) * 1'000'000'000LL +
                                    static_cast<long long>(now.tv_usec) * 1000LL;
    return steady - (now_system_ns - system_ns);
}

void on_answer(pa_stream* stream, int success, void* raw_probe) {
    auto* probe = static_cast<Probe*>(raw_probe);
    const long long at = now_ns();
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (success == 0 || timing == nullptr) return;
    const auto frame = static_cast<long long>(pa_frame_size(&probe->sample_format));
    std::fprintf(probe->log, "s %lld %lld %llu %lld %lld %d\n", at, steady_ns_of(timing->timestamp),
                 static_cast<unsigned long long>(timing->source_usec),
                 static_cast<long long>(timing->write_index) / frame,
                 static_cast<long long>(timing->read_index) / frame, timing->synchronized_clocks);
}

void on_read(pa_stream* stream, std::size_t, void* raw_probe) {
    auto* probe = static_cast<Probe*>(raw_probe);
    const long long at = now_ns();
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        if (data != nullptr) std::fwrite(data, 1, bytes, probe->raw);
        probe->frames += bytes / pa_frame_size(&probe->sample_format);
        std::fprintf(probe->log, "d %lld %llu\n", at,
                     static_cast<unsigned long long>(probe->frames));
        pa_stream_drop(stream);
    }
    if (pa_operation* op = pa_stream_update_timing_info(stream, on_answer, probe)) {
        pa_operation_unref(op);
    }
}

void on_source_output(pa_context*, const pa_source_output_info* info, int eol, void* raw_probe) {
    if (eol != 0 || info == nullptr) return;
    auto* probe = static_cast<Probe*>(raw_probe);
    probe->buffer_usec = info->buffer_usec;
    probe->source_usec = info->source_usec;
}

void on_timing(pa_stream* stream, int success, void* raw_probe) {
    auto* probe = static_cast<Probe*>(raw_probe);
    if (success == 0) return;
    pa_usec_t latency = 0;
    int negative = 0;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream);
    if (timing == nullptr || pa_stream_get_latency(stream, &latency, &negative) < 0) return;
    std::fprintf(probe->log, "t %lld %llu %llu %lld %lld\n", now_ns(),
                 static_cast<unsigned long long>(probe->buffer_usec),
                 static_cast<unsigned long long>(timing->source_usec),
                 negative != 0 ? -static_cast<long long>(latency) : static_cast<long long>(latency),
                 static_cast<long long>(timing->read_index));
}

bool parse(const std::string& text, std::string& name, pa_sample_spec& sample_format) {
    const auto a = text.find(':');
    const auto b = a == std::string::npos ? a : text.find(':', a + 1);
    const auto c = b == std::string::npos ? b : text.find(':', b + 1);
    if (c == std::string::npos) return false;
    name = text.substr(0, a);
    sample_format.rate = static_cast<std::uint32_t>(std::stoul(text.substr(a + 1, b - a - 1)));
    sample_format.channels = static_cast<std::uint8_t>(std::stoul(text.substr(b + 1, c - b - 1)));
    const std::string format = text.substr(c + 1);
    if (format == "s16") {
        sample_format.format = PA_SAMPLE_S16LE;
    } else if (format == "f32") {
        sample_format.format = PA_SAMPLE_FLOAT32LE;
    } else {
        return false;
    }
    return pa_sample_spec_valid(&sample_format) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: delivery_probe SECONDS PREFIX SOURCE:RATE:CHANNELS:s16|f32 ...\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const std::string prefix = argv[2];
    std::vector<std::string> names;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 3; i < argc; ++i) {
        auto probe = std::make_unique<Probe>();
        std::string name;
        if (!parse(argv[i], name, probe->sample_format)) {
            std::fprintf(stderr, "delivery_probe: bad source %s\n", argv[i]);
            return 2;
        }
        const std::string base = prefix + "-" + std::to_string(i - 3);
        probe->raw = std::fopen((base + ".raw").c_str(), "wb");
        probe->log = std::fopen((base + ".log").c_str(), "w");
        if (probe->raw == nullptr || probe->log == nullptr) {
            std::fprintf(stderr, "delivery_probe: cannot write %s.*\n", base.c_str());
            return 1;
        }
        names.push_back(name);
        probes.push_back(std::move(probe));
    }

    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "delivery_probe");
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) return 1;
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            std::fprintf(stderr, "delivery_probe: no server\n");
            return 1;
        }
        pa_mainloop_iterate(loop, 1, nullptr);
    }
    for (std::size_t i = 0; i < probes.size(); ++i) {
        Probe& probe = *probes[i];
        probe.stream = pa_stream_new(context, "probe", &probe.sample_format, nullptr);
        pa_stream_set_read_callback(probe.stream, on_read, &probe);
        pa_buffer_attr attr;
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(40'000, &probe.sample_format));
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(probe.stream, names[i].c_str(), &attr, flags) < 0) return 1;
    }
    const long long end = now_ns() + static_cast<long long>(seconds * 1e9);
    long long next_timing = now_ns() + 500'000'000;
    while (now_ns() < end) {
        pa_mainloop_prepare(loop, 50'000);
        pa_mainloop_poll(loop);
        pa_mainloop_dispatch(loop);
        if (now_ns() < next_timing) continue;
        next_timing += 500'000'000;
        for (auto& probe : probes) {
            if (pa_stream_get_state(probe->stream) != PA_STREAM_READY) continue;
            const std::uint32_t index = pa_stream_get_index(probe->stream);
            if (pa_operation* op = pa_context_get_source_output_info(
                    context, index, on_source_output, probe.get())) {
                pa_operation_unref(op);
            }
            if (pa_operation* op =
                    pa_stream_update_timing_info(probe->stream, on_timing, probe.get())) {
                pa_operation_unref(op);
            }
        }
    }
    for (auto& probe : probes) {
        pa_stream_disconnect(probe->stream);
        pa_stream_unref(probe->stream);
        std::fclose(probe->raw);
        std::fclose(probe->log);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return 0;
}
