#include "app/recorder_voice.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace capture::app {
namespace {

// The lower layers' lines in the recorder's voice, naming the track and its device; a line that
// an event says as well is left to the event.
TEST(RecorderVoice, LowerLayersLinesComeInTheRecordersVoice) {
    TrackDevices devices;
    devices.set(Track::Mic, "alsa_input.usb-Yeti");
    devices.set(Track::System, "speaker");
    struct Case {
        std::string line;
        std::optional<std::string> shown;
    };
    const Case cases[] = {
        {"[pulse mic i16 error] The requested device is no longer available.", std::nullopt},
        {"[wasapi mic f32 error] gone", std::nullopt},
        {"[mixer] mic WAV write error: No space left on device (os error 28)", std::nullopt},
        {"[mixer] sys WAV finalize error: Input/output error (os error 5)",
         "[capture] cannot finish the file: Input/output error (os error 5) (sys: speaker)"},
        {"pulse system-audio stream error: Connection terminated",
         "[capture] stream error: Connection terminated (sys: speaker)"},
        {"pipewire system-audio stream error: Broken pipe",
         "[capture] stream error: Broken pipe (sys: speaker)"},
        {"wasapi system-audio: no data for 2.00 s (nothing playing on the default output?)",
         "[capture] no data for 2.00 s (nothing playing on the default output?) (sys: speaker)"},
        {"[mixer] mic resample: bad block",
         "[capture] conversion error: bad block (mic: alsa_input.usb-Yeti)"},
        {"[capture] already ours", "[capture] already ours"},
        {"something else entirely", "[capture] something else entirely"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recorder_line(c.line, devices), c.shown) << c.line;
    }
}

TEST(RecorderVoice, EventLinesNameTheTrackAndItsDevice) {
    TrackDevices devices;
    devices.set(Track::Mic, "headset");
    struct Case {
        Event::Kind kind;
        Track track;
        std::string line;
    };
    const Case cases[] = {
        {Event::Kind::Silence, Track::Mic, "[capture] warning: text (mic: headset)"},
        {Event::Kind::Recovered, Track::Mic, "[capture] text (mic: headset)"},
        {Event::Kind::DeviceChange, Track::Mic, "[capture] text (mic: headset)"},
        {Event::Kind::Clipped, Track::System, "[capture] warning: text (sys)"},  // none known
    };
    for (const Case& c : cases) {
        Event event;
        event.kind = c.kind;
        event.track = c.track;
        EXPECT_EQ(event_line(event, "text", devices), c.line);
    }
    Event change;
    change.kind = Event::Kind::DeviceChange;
    change.track = Track::System;
    devices.set(Track::System, "headset");
    EXPECT_EQ(event_line(change, "pulse system audio follows the default output: headset", devices),
              "[capture] system audio follows the default output: headset (sys: headset)");
    // Whichever backend says it, the line leaves the backend's name out.
    for (const char* backend : {"pulse", "pipewire", "wasapi", "sck"}) {
        EXPECT_EQ(event_line(change,
                             std::string(backend) +
                                 " system audio reconnected to the display after a stream error",
                             devices),
                  "[capture] system audio reconnected to the display after a stream error "
                  "(sys: headset)")
            << backend;
    }
}

}  // namespace
}  // namespace capture::app
