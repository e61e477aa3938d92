#include "capture/engine/mixer.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "capture/engine/mixer_loop.hpp"

namespace capture::mixer {

void report_fatal(const char* what) noexcept {
    std::fputs("[mixer] fatal error: ", stderr);
    std::fputs(what, stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
}

MixerOutcome run_mixer_thread(SampleConsumer sck_consumer, SampleConsumer mic_consumer,
                              std::uint32_t mic_sample_rate, LevelSender levels,
                              std::string mic_path, std::string sys_path, StopReceiver stop) {
    // An exception leaving a thread would end the whole process; a fault of this thread must end
    // this thread only. Memory exhaustion is the exception: it ends the process.
    try {
        auto loop = MixerLoop::start(std::move(sck_consumer), std::move(mic_consumer),
                                     mic_sample_rate, std::move(levels), std::move(mic_path),
                                     std::move(sys_path), std::move(stop), steady_mixer_clock());
        if (!loop) return MixerOutcome{loop.error(), {}, {}};
        while (loop->run_pass()) {
        }
        return loop->finish();
    } catch (const std::bad_alloc&) {
        report_fatal("out of memory");
        std::abort();
    } catch (const std::exception& e) {
        report_fatal(e.what());
    } catch (...) {
        report_fatal("unknown exception");
    }
    return MixerOutcome{MixerEnd::Faulted, {}, {}};
}

}  // namespace capture::mixer
