#include "app/summary_json.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace capture::app {
namespace {

TEST(SummaryJson, ReadsBackWithEveryField) {
    Summary summary;
    summary.tracks.push_back(
        {Track::Mic,
         "call-mic.wav",
         "alsa_input.usb \"Yeti\"",
         16000,
         OutputFormat::S16,
         160'000,
         10.0,
         12,
         true,
         {"microphone: 12 samples dropped (the recorder fell behind)"},
         {{16'000, 800, TrackGap::Cause::DeviceGone}, {40'000, 12, TrackGap::Cause::RingFull}},
         3,
         {{4.5, "headset-mic", DeviceChange::Reason::Reconnected}},
         0,
         {true, 302.5, 0, 1087, -1087.0, 310.5},
         0,
         "",
         {{Event::Kind::Dropped, 2.5, std::nullopt}},
         16'000,
         EchoSummary{31.5, 92.25, 7.5, 1, "webrtc-audio-processing", "call-mic-raw.wav"}});
    summary.tracks.push_back({Track::System,
                              "call-sys.wav",
                              "speakers",
                              16000,
                              OutputFormat::S16,
                              159'680,
                              9.98,
                              0,
                              false,
                              {},
                              {},
                              0,
                              {},
                              0,
                              {},
                              0,
                              "No space left on device",
                              {},
                              0,
                              std::nullopt});
    // 2026-01-31T12:00:05.250Z, ended 10.5 s later
    const auto started =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'769'860'805'250));
    const RunTimes times{started, started + std::chrono::milliseconds(10'500),
                         std::chrono::milliseconds(12'500)};

    const std::string text = summary_json(summary, times, EndReason::Sigint);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["version"], CAPTURE_VERSION);
    EXPECT_EQ(json["started"], "2026-01-31T12:00:05.250Z");
    EXPECT_EQ(json["ended"], "2026-01-31T12:00:15.750Z");
    EXPECT_DOUBLE_EQ(json["requested_seconds"].get<double>(), 12.5);
    EXPECT_EQ(json["end_reason"], "SIGINT");
    ASSERT_EQ(json["tracks"].size(), 2u);
    const auto& mic = json["tracks"][0];
    EXPECT_EQ(mic["track"], "mic");
    // From the root, wherever the reader runs.
    const std::filesystem::path path(mic["path"].get<std::string>());
    EXPECT_TRUE(path.is_absolute()) << path;
    EXPECT_EQ(path, std::filesystem::current_path() / "call-mic.wav");
    EXPECT_EQ(mic["device"], "alsa_input.usb \"Yeti\"");
    EXPECT_EQ(mic["rate"], 16000);
    EXPECT_EQ(mic["format"], "s16");
    EXPECT_EQ(mic["samples"], 160'000);
    EXPECT_DOUBLE_EQ(mic["seconds"].get<double>(), 10.0);
    EXPECT_EQ(mic["dropped_samples"], 12);
    EXPECT_EQ(mic["complete"], true);
    EXPECT_TRUE(mic["error"].is_null());
    EXPECT_EQ(mic["clipped_samples"], 16'000);
    ASSERT_EQ(mic["warnings"].size(), 1u);
    const auto& warning = mic["warnings"][0];
    EXPECT_EQ(warning["text"], "microphone: 12 samples dropped (the recorder fell behind)");
    EXPECT_EQ(warning["kind"], "dropped");
    EXPECT_DOUBLE_EQ(warning["at"].get<double>(), 2.5);
    EXPECT_EQ(warning["time"], "2026-01-31T12:00:07.750Z");
    EXPECT_TRUE(warning["ended_at"].is_null());
    ASSERT_EQ(mic["gaps"].size(), 2u);
    const auto& gap = mic["gaps"][0];
    EXPECT_DOUBLE_EQ(gap["start"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(gap["seconds"].get<double>(), 0.05);
    EXPECT_EQ(gap["start_sample"], 16'000);
    EXPECT_EQ(gap["samples"], 800);
    EXPECT_EQ(gap["cause"], "device_gone");
    EXPECT_EQ(mic["gaps"][1]["cause"], "ring_full");
    EXPECT_EQ(mic["unlisted_gaps"], 3);
    ASSERT_EQ(mic["device_changes"].size(), 1u);
    EXPECT_DOUBLE_EQ(mic["device_changes"][0]["at"].get<double>(), 4.5);
    EXPECT_EQ(mic["device_changes"][0]["device"], "headset-mic");
    EXPECT_EQ(mic["device_changes"][0]["reason"], "reconnected");
    EXPECT_EQ(mic["drift"]["estimated"], true);
    EXPECT_DOUBLE_EQ(mic["drift"]["ppm"].get<double>(), 302.5);
    EXPECT_EQ(mic["drift"]["samples_added"], 0);
    EXPECT_EQ(mic["drift"]["samples_removed"], 1087);
    EXPECT_DOUBLE_EQ(mic["drift"]["net_samples"].get<double>(), -1087.0);
    EXPECT_DOUBLE_EQ(mic["drift"]["max_ratio_ppm"].get<double>(), 310.5);
    const auto& echo = mic["echo_cancel"];
    EXPECT_DOUBLE_EQ(echo["erle_db"].get<double>(), 31.5);
    EXPECT_DOUBLE_EQ(echo["delay_ms"].get<double>(), 92.25);
    EXPECT_DOUBLE_EQ(echo["measured_seconds"].get<double>(), 7.5);
    EXPECT_EQ(echo["resets"], 1);
    EXPECT_EQ(echo["library"], "webrtc-audio-processing");
    EXPECT_EQ(echo["raw_path"], "call-mic-raw.wav");
    const auto& sys = json["tracks"][1];
    EXPECT_EQ(sys["track"], "sys");
    EXPECT_EQ(sys["complete"], false);
    EXPECT_EQ(sys["error"], "No space left on device");
    EXPECT_TRUE(sys["warnings"].empty());
    EXPECT_TRUE(sys["gaps"].empty());
    EXPECT_TRUE(sys["device_changes"].empty());
    EXPECT_EQ(sys["drift"]["estimated"], false);
    EXPECT_FALSE(sys.contains("echo_cancel"));
}

// Two channels: the one file at the top, each track naming its channel. One channel adds neither.
TEST(SummaryJson, TwoChannelsDescribeTheOneFile) {
    Summary summary;
    summary.tracks.resize(2);
    summary.tracks[0].track = Track::Mic;
    summary.tracks[0].channel = 1;
    summary.tracks[0].samples = 79'000;
    summary.tracks[1].track = Track::System;
    summary.tracks[1].channel = 2;
    summary.tracks[1].samples = 80'000;
    summary.tracks[0].path = summary.tracks[1].path = "call.wav";
    summary.file = FileSummary{"call.wav", 2, 16000, OutputFormat::S16, 80'000, 5.0, true};
    const auto json = nlohmann::json::parse(summary_json(summary, {}, EndReason::Duration));
    const auto& file = json["file"];
    EXPECT_EQ(std::filesystem::path(file["path"].get<std::string>()),
              std::filesystem::current_path() / "call.wav");
    EXPECT_EQ(file["channels"], 2);
    EXPECT_EQ(file["rate"], 16000);
    EXPECT_EQ(file["format"], "s16");
    EXPECT_EQ(file["frames"], 80'000);
    EXPECT_DOUBLE_EQ(file["seconds"].get<double>(), 5.0);
    EXPECT_EQ(file["complete"], true);
    EXPECT_EQ(json["tracks"][0]["channel"], "left");
    EXPECT_EQ(json["tracks"][1]["channel"], "right");
    EXPECT_EQ(json["tracks"][0]["samples"], 79'000);

    summary.file.reset();
    summary.tracks[0].channel = summary.tracks[1].channel = 0;
    const auto one = nlohmann::json::parse(summary_json(summary, {}, EndReason::Duration));
    EXPECT_FALSE(one.contains("file"));
    EXPECT_FALSE(one["tracks"][0].contains("channel"));
}

TEST(SummaryJson, EndReasonsAndTextThatIsNotUtf8) {
    for (auto [reason, name] : {std::pair{EndReason::Duration, "duration"},
                                {EndReason::Sigterm, "SIGTERM"},
                                {EndReason::Sighup, "SIGHUP"}}) {
        EXPECT_EQ(nlohmann::json::parse(summary_json({}, {}, reason))["end_reason"], name);
    }
    Summary odd;
    odd.tracks.push_back({});
    odd.tracks[0].device = "caf\xe9";  // Latin-1 from a device description
    const auto json = nlohmann::json::parse(summary_json(odd, {}, EndReason::Duration));
    EXPECT_EQ(json["tracks"][0]["device"], "caf\xef\xbf\xbd");
}

TEST(SummaryJson, EndReasonIsTheLengthOnceItWasReached) {
    struct Case {
        int signal_number;
        bool length_reached;
        EndReason expected;
    } cases[] = {
        {0, true, EndReason::Duration},
        {SIGINT, false, EndReason::Sigint},
        {SIGTERM, false, EndReason::Sigterm},
        // Stopped while the tracks filled up after the length: the files hold all of it.
        {SIGINT, true, EndReason::Duration},
        {SIGTERM, true, EndReason::Duration},
#ifdef SIGHUP
        {SIGHUP, false, EndReason::Sighup},
        {SIGHUP, true, EndReason::Duration},
#endif
    };
    for (const Case& c : cases) {
        EXPECT_EQ(end_reason_of(c.signal_number, c.length_reached), c.expected)
            << "signal " << c.signal_number << ", length reached " << c.length_reached;
    }
}

TEST(DevicesJson, ReadsBackWithEveryDevice) {
    DeviceList devices;
    devices.microphones = {{"alsa_input.usb", "Yeti \"USB\"", 48000, 2, "s16le", true, ""},
                           {"BuiltInMic", "MacBook Microphone", 44100, 1, "f32", false, "UID-1"}};
    devices.outputs = {{"alsa_output.pci.monitor", "Speakers", 48000, 2, "f32le", false, ""}};
    for (const bool choosable : {true, false}) {
        devices.outputs_choosable = choosable;
        const auto json = nlohmann::json::parse(devices_json(devices, "pulse"));
        EXPECT_EQ(json.at("outputs_choosable"), choosable);
        EXPECT_EQ(json.at("backend"), "pulse");
        const auto& mics = json.at("microphones");
        ASSERT_EQ(mics.size(), 2u);
        EXPECT_EQ(mics[0].at("name"), "alsa_input.usb");
        EXPECT_EQ(mics[0].at("description"), "Yeti \"USB\"");
        EXPECT_EQ(mics[0].at("rate"), 48000);
        EXPECT_EQ(mics[0].at("channels"), 2);
        EXPECT_EQ(mics[0].at("format"), "s16le");
        EXPECT_EQ(mics[0].at("default"), true);
        EXPECT_TRUE(mics[0].at("id").is_null());
        EXPECT_EQ(mics[1].at("default"), false);
        EXPECT_EQ(mics[1].at("id"), "UID-1");
        ASSERT_EQ(json.at("outputs").size(), 1u);
        EXPECT_EQ(json.at("outputs")[0].at("name"), "alsa_output.pci.monitor");
        EXPECT_EQ(json.at("outputs")[0].at("rate"), 48000);
    }
    const auto none = nlohmann::json::parse(devices_json(DeviceList{}, "wasapi"));
    EXPECT_TRUE(none.at("microphones").is_array() && none.at("microphones").empty());
    EXPECT_TRUE(none.at("outputs").is_array() && none.at("outputs").empty());
}

}  // namespace
}  // namespace capture::app

namespace capture::app {
namespace {

// A start that failed still answers a script: the error and the exit status, read back.
TEST(SummaryJson, AFailedStartIsAnObjectWithTheErrorAndTheStatus) {
    const auto started =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1'769'860'805'007));
    struct Case {
        RunTimes times;
        int status;
        nlohmann::json requested;
    };
    const Case cases[] = {
        {{started, started, std::chrono::milliseconds(2'500)}, 101, 2.5},
        {{started, started, std::nullopt}, 2, nullptr},
    };
    for (const Case& c : cases) {
        const auto json = nlohmann::json::parse(
            failed_start_json("cannot create x/y-mic.wav: \"quoted\"", c.status, c.times));
        EXPECT_EQ(json["program"], "capture");
        EXPECT_EQ(json["started"], "2026-01-31T12:00:05.007Z");
        EXPECT_EQ(json["error"], "cannot create x/y-mic.wav: \"quoted\"");
        EXPECT_EQ(json["exit_status"], c.status);
        EXPECT_EQ(json["requested_seconds"], c.requested);
        EXPECT_FALSE(json.contains("tracks"));
    }
}

}  // namespace
}  // namespace capture::app
