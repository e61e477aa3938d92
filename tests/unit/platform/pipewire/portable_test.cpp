#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/pipewire/portable/formats.hpp"
#include "platform/pipewire/portable/graph_rate.hpp"
#include "platform/pipewire/portable/library_version.hpp"
#include "platform/pipewire/portable/metadata_value.hpp"
#include "platform/pipewire/portable/placement.hpp"

namespace capture::platform::pipewire {
namespace {

using namespace std::chrono_literals;

TEST(PipeWirePlacement, LastFrameIsTheCycleStartLessDelayAndResamplerBacklog) {
    struct Case {
        std::int64_t now_ns;
        std::uint32_t num, denom;
        std::int64_t delay;
        std::uint64_t buffered;
        std::uint32_t stream_rate;
        std::chrono::nanoseconds latency;
    };
    const Case cases[] = {
        {5'000'000'000, 1, 48000, 0, 0, 48000, 0ns},
        {5'000'000'000, 1, 48000, 1024, 0, 48000, 21'333'333ns},
        {5'000'000'000, 1, 48000, 480, 441, 44100, 10'000'000ns + 10'000'000ns},
        {7'000'000'000, 1, 44100, 44100, 0, 48000, 1'000'000'000ns},
        {7'000'000'000, 2, 96000, 48, 0, 48000, 1'000'000ns},
        // A graph being rebuilt may report a negative delay: none, never the future.
        {7'000'000'000, 1, 48000, -512, 0, 48000, 0ns},
    };
    for (const Case& c : cases) {
        const DeliveryTimeInfo info =
            placement_of(StreamTime{c.now_ns, c.num, c.denom, c.delay, c.buffered}, c.stream_rate);
        EXPECT_TRUE(info.on_server_clock);
        ASSERT_TRUE(info.arrival.has_value());
        EXPECT_EQ(info.arrival->time_since_epoch(), std::chrono::nanoseconds(c.now_ns));
        EXPECT_NEAR(static_cast<double>(info.latency.count()),
                    static_cast<double>(c.latency.count()), 1.0)
            << "delay " << c.delay << " at " << c.num << "/" << c.denom;
    }
}

TEST(PipeWirePlacement, AReportWithoutATimeOrRatePlacesNothing) {
    const StreamTime reports[] = {
        {},
        {0, 1, 48000, 100, 0},
        {5'000'000'000, 1, 0, 100, 0},
        {-1, 1, 48000, 100, 0},
    };
    for (const StreamTime& report : reports) {
        const DeliveryTimeInfo info = placement_of(report, 48000);
        EXPECT_FALSE(info.on_server_clock);
        EXPECT_FALSE(info.arrival.has_value());
        EXPECT_EQ(info.latency, 0ns);
    }
    EXPECT_FALSE(placement_of(StreamTime{1, 1, 48000, 0, 0}, 0).arrival.has_value());
}

TEST(PipeWireGraphRate, ReadsTheSettingsClock) {
    const std::pair<const char*, std::optional<std::uint32_t>> values[] = {
        {"48000", 48000},
        {"44100", 44100},
        {"0", 0},
        {"768000", 768000},
        // Not a rate as the daemon writes one.
        {"", std::nullopt},
        {"-48000", std::nullopt},
        {"+48000", std::nullopt},
        {" 48000", std::nullopt},
        {"48000.0", std::nullopt},
        {"[ 48000 ]", std::nullopt},
        {"768001", std::nullopt},
        {"99999999999", std::nullopt}};
    for (const auto& [value, rate] : values) EXPECT_EQ(settings_rate(value), rate) << value;

    struct Case {
        std::optional<std::uint32_t> clock, force;
        std::uint32_t graph;
    };
    const Case cases[] = {
        {48000, 0, 48000},     {44100, std::nullopt, 44100},
        {48000, 96000, 96000}, {std::nullopt, 44100, 44100},
        {0, 0, 48000},         {std::nullopt, std::nullopt, 48000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(graph_rate(c.clock, c.force), c.graph)
            << c.clock.value_or(1) << " " << c.force.value_or(1);
    }
}

TEST(PipeWireMetadata, ReadsTheNameOfADefaultEntry) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"name":"speaker"})", "speaker"},
        {R"({ "name": "mic" })", "mic"},
        {"\t{\n\"name\"\r:\"a\"}", "a"},
        {R"({"other":1,"name":"x"})", "x"},
        {R"({"nested":{"name":"no"},"list":[1,"two",{"a":null}],"name":"yes"})", "yes"},
        {R"({"name":"alsa_output.pci-0000_00_1f.3.analog-stereo"})",
         "alsa_output.pci-0000_00_1f.3.analog-stereo"},
        {R"({"name":"a\"b\\c\/d\n"})", "a\"b\\c/d\n"},
        {R"({"name":"\u00e9\u20ac"})", "\xC3\xA9\xE2\x82\xAC"},
        {R"({"name":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
        {R"({"name":""})", ""},
        // Not a name: nothing.
        {"", std::nullopt},
        {"speaker", std::nullopt},
        {R"("speaker")", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"name":1})", std::nullopt},
        {R"({"name":null})", std::nullopt},
        {R"({"nick":"speaker"})", std::nullopt},
        {R"({"name":"unterminated)", std::nullopt},
        {R"({"name":"bad\q"})", std::nullopt},
        {R"({"name":"\ud83d"})", std::nullopt},
        {R"({"name":"\ude00"})", std::nullopt},
        {R"({"name":"\u12G4"})", std::nullopt},
        {"{\"name\":\"tab\there\"}", std::nullopt},
        {R"({"a":[1,2,"name"})", std::nullopt},
        {R"({"a" "name":"x"})", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(metadata_name(json), expected) << json;
    }
}

TEST(PipeWireMetadata, DeepNestingIsRefusedNotRecursedWithoutBound) {
    std::string deep = R"({"a":)";
    for (int i = 0; i < 10000; ++i) deep += "[";
    EXPECT_EQ(metadata_name(deep), std::nullopt);
    std::string fine = R"({"a":)" + std::string(10, '[') + std::string(10, ']') + R"(,"name":"n"})";
    EXPECT_EQ(metadata_name(fine), "n");
}

TEST(PipeWireFormats, KeepsTheNodesWidthAndKindInThisMachinesByteOrder) {
    struct Case {
        const char* name;
        bool little;
        std::optional<SampleFormat> format;
        const char* request;
    };
    const Case cases[] = {
        {"S16LE", true, SampleFormat::I16, "S16LE"},
        {"S16BE", true, SampleFormat::I16, "S16LE"},
        {"S16LE", false, SampleFormat::I16, "S16BE"},
        {"S16P", true, SampleFormat::I16, "S16LE"},
        {"U16BE", true, SampleFormat::U16, "U16LE"},
        {"S24LE", true, SampleFormat::I24, "S24LE"},
        {"S24_32LE", true, SampleFormat::I32, "S32LE"},
        {"S24_32P", true, SampleFormat::I32, "S32LE"},
        {"S32BE", true, SampleFormat::I32, "S32LE"},
        {"U32LE", true, SampleFormat::U32, "U32LE"},
        {"F32LE", true, SampleFormat::F32, "F32LE"},
        {"F32P", true, SampleFormat::F32, "F32LE"},
        {"F32BE", false, SampleFormat::F32, "F32BE"},
        {"F64LE", true, SampleFormat::F64, "F64LE"},
        {"S8", true, SampleFormat::I8, "S8"},
        {"U8", true, SampleFormat::U8, "U8"},
        {"U8P", true, SampleFormat::U8, "U8"},
        {"ALAW", true, std::nullopt, ""},
        {"ULAW", true, std::nullopt, ""},
        {"ENCODED", true, std::nullopt, ""},
        {"UNKNOWN", true, std::nullopt, ""},
        {"S20LE", true, std::nullopt, ""},
        {"S16", true, std::nullopt, ""},
        {"S8LE", true, std::nullopt, ""},
        {"", true, std::nullopt, ""},
        {"P", true, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto choice = stream_format_for(c.name, c.little);
        ASSERT_EQ(choice.has_value(), c.format.has_value()) << c.name;
        if (!choice) continue;
        EXPECT_EQ(choice->format, *c.format) << c.name;
        EXPECT_EQ(choice->request, c.request) << c.name;
    }
}

TEST(PipeWireLibraryVersion, ComparesEachPartAsANumber) {
    struct Case {
        const char* version;
        bool at_least_1_3_81;
    };
    const Case cases[] = {
        {"0.3.65", false}, {"1.3.80", false}, {"1.3.81", true},     {"1.4.2", true},
        {"1.10.0", true},  {"2.0.0", true},   {"1.3.100", true},    {"1.3", false},
        {"", false},       {"x.y.z", false},  {"1.3.81-rc1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_at_least(c.version, 1, 3, 81), c.at_least_1_3_81) << c.version;
    }
}

}  // namespace
}  // namespace capture::platform::pipewire
