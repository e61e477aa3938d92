#include "capture/echo/echo_engine.hpp"

#include "echo/engines.hpp"

namespace capture::echo {

std::string_view library_name(EchoLibrary library) noexcept {
    return library == EchoLibrary::speex ? "speexdsp" : "webrtc-audio-processing";
}

// WebRTC's canceller took the echo some 20 dB further down than speexdsp's on the same call
// (bench_echo_scenario); speexdsp stands in where only it is found (the 0.3 interface of WebRTC's
// is Debian's and Ubuntu's).
EchoLibrary default_echo_library() noexcept {
    return CAPTURE_HAVE_WEBRTC_APM ? EchoLibrary::webrtc : EchoLibrary::speex;
}

bool echo_library_available(EchoLibrary library) noexcept {
    switch (library) {
        case EchoLibrary::speex:
            return CAPTURE_HAVE_SPEEXDSP != 0;
        case EchoLibrary::webrtc:
            return CAPTURE_HAVE_WEBRTC_APM != 0;
    }
    return false;
}

std::expected<std::unique_ptr<EchoEngine>, std::string> make_echo_engine(EchoLibrary library,
                                                                         std::uint32_t rate,
                                                                         std::uint32_t tail_ms,
                                                                         Suppressor suppressor) {
    if (!echo_library_available(library)) {
        return std::unexpected("this build has no echo canceller (" +
                               std::string(library_name(library)) + " was not found)");
    }
    if (rate < 8000 || rate > 48000) {
        return std::unexpected("no echo canceller at " + std::to_string(rate) + " Hz");
    }
#if CAPTURE_HAVE_SPEEXDSP
    if (library == EchoLibrary::speex) return make_speex_engine(rate, tail_ms);
#endif
#if CAPTURE_HAVE_WEBRTC_APM
    if (library == EchoLibrary::webrtc) return make_webrtc_engine(rate, suppressor);
#endif
    (void)tail_ms;
    (void)suppressor;
    return std::unexpected(std::string("no echo canceller"));
}

}  // namespace capture::echo
