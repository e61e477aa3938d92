// Listing the endpoints and choosing one by name or id, over a fake enumerator with a collection
// and property stores.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_wasapi.hpp"
#include "platform/windows/audio_host.hpp"
#include "platform/windows/system_audio_backend.hpp"

namespace capture::platform::windows {
namespace {

using test::FakeEndpoint;
using test::FakeScript;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Leaves mix_format_result at its S_OK default, so an endpoint reports the given format unless the
// script overrides the result afterwards.
FakeEndpoint endpoint(const wchar_t* id, const wchar_t* name, EDataFlow flow,
                      WAVEFORMATEXTENSIBLE format, DWORD state = DEVICE_STATE_ACTIVE) {
    FakeEndpoint e;
    e.id = id;
    e.friendly_name = name;
    e.flow = flow;
    e.state = state;
    e.mix_format = format;
    return e;
}

// Two microphones of one model, a USB headset's, one unplugged, one without a friendly name,
// and two outputs.
std::shared_ptr<FakeScript> machine() {
    auto script = std::make_shared<FakeScript>();
    const auto f32 = test::extensible_format(true, 32, 48000, 2);
    const auto i16 = test::extensible_format(false, 16, 44100, 1);
    // The order is deliberately not the sorted one: {b} stands before {a} though both share a
    // name, and the speakers before the headphones. A listing that kept the enumeration order
    // would therefore fail the tests. Positions matter too, since entries 4 (Line In) and 5 (no
    // name) are addressed by index.
    script->endpoints = {
        endpoint(L"{0.0.1.00000000}.{b}", L"Microphone (Array)", eCapture, f32),
        endpoint(L"{0.0.0.00000000}.{s}", L"Speakers (Realtek)", eRender, f32),
        endpoint(L"{0.0.1.00000000}.{h}", L"Headset Microphone (USB)", eCapture, i16),
        endpoint(L"{0.0.1.00000000}.{a}", L"Microphone (Array)", eCapture, i16),
        endpoint(L"{0.0.1.00000000}.{u}", L"Line In", eCapture, f32, DEVICE_STATE_UNPLUGGED),
        endpoint(L"{0.0.1.00000000}.{n}", L"", eCapture, f32),
        endpoint(L"{0.0.0.00000000}.{t}", L"Headphones (USB)", eRender, f32),
    };
    // Entry 5 refuses its mix format but must still be listed, with the format "unknown" and a
    // rate and channel count of 0.
    script->endpoints[5].mix_format_result = E_ACCESSDENIED;
    // The default microphone is {b}, the one that ends up as "#2", so the default mark is checked
    // on a numbered name and not on the first of the pair.
    script->default_ids[eCapture] = L"{0.0.1.00000000}.{b}";
    script->default_ids[eRender] = L"{0.0.0.00000000}.{t}";
    return script;
}

// A comparable, printable copy of the DeviceInfo fields under test. The expected lists fill it by
// position, so the order of the members must not change without them.
struct Listed {
    std::string name, description, id, format;
    std::uint32_t rate;
    std::uint16_t channels;
    bool is_default;
    friend bool operator==(const Listed&, const Listed&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Listed& l) {
        return out << l.name << " | " << l.description << " | " << l.id << " | " << l.format << " "
                   << l.rate << " " << l.channels << (l.is_default ? " default" : "");
    }
};

// Keeps the order of the devices, so comparing two results checks the sorting as well as the
// fields.
std::vector<Listed> simplified(const std::vector<DeviceInfo>& devices) {
    std::vector<Listed> out;
    for (const auto& d : devices) {
        out.push_back(
            {d.name, d.description, d.id, d.format, d.sample_rate, d.channels, d.is_default});
    }
    return out;
}

// Line In is unplugged and must be missing. The empty name sorts first, and of the two equal names
// {a} keeps the plain one while {b} becomes "#2", although {b} is enumerated first.
TEST(EndpointList, ListsActiveEndpointsByFriendlyNameWithRepeatsNumberedInIdOrder) {
    auto script = machine();
    WasapiAudioHost host(test::fake_enumerator(script));
    const auto mics = host.input_devices();
    ASSERT_TRUE(mics) << mics.error();
    // Sorted by friendly name, then id: the same endpoints are always named alike, whatever
    // order the system enumerates them in. No friendly name: listed under its id.
    const std::vector<Listed> expected_mics = {
        {"{0.0.1.00000000}.{n}", "", "{0.0.1.00000000}.{n}", "unknown", 0, 0, false},
        {"Headset Microphone (USB)", "Headset Microphone (USB)", "{0.0.1.00000000}.{h}", "i16",
         44100, 1, false},
        {"Microphone (Array)", "Microphone (Array)", "{0.0.1.00000000}.{a}", "i16", 44100, 1,
         false},
        {"Microphone (Array) #2", "Microphone (Array)", "{0.0.1.00000000}.{b}", "f32", 48000, 2,
         true},
    };
    EXPECT_EQ(simplified(*mics), expected_mics);

    WasapiSystemAudio system(test::fake_enumerator(script));
    EXPECT_TRUE(system.chooses_outputs());
    const auto outputs = system.output_devices();
    ASSERT_TRUE(outputs) << outputs.error();
    const std::vector<Listed> expected_outputs = {
        {"Headphones (USB)", "Headphones (USB)", "{0.0.0.00000000}.{t}", "f32", 48000, 2, true},
        {"Speakers (Realtek)", "Speakers (Realtek)", "{0.0.0.00000000}.{s}", "f32", 48000, 2,
         false},
    };
    EXPECT_EQ(simplified(*outputs), expected_outputs);
    // Both backends are still in scope here, so zero means that neither keeps a COM object between
    // calls.
    EXPECT_EQ(script->live_objects, 0);
}

TEST(EndpointList, ChoosesTheMicrophoneByIdOrListedNameAndNothingElse) {
    auto script = machine();
    WasapiAudioHost host(test::fake_enumerator(script));
    struct Case {
        const char* wanted;
        // Compared with the id the fake records on activation, which tells the two microphones of
        // one name apart.
        const wchar_t* opened;  // null: no device
    };
    const Case cases[] = {
        {"Microphone (Array)", L"{0.0.1.00000000}.{a}"},
        {"Microphone (Array) #2", L"{0.0.1.00000000}.{b}"},
        {"{0.0.1.00000000}.{h}", L"{0.0.1.00000000}.{h}"},
        {"{0.0.1.00000000}.{n}", L"{0.0.1.00000000}.{n}"},
        {"Line In", nullptr},               // unplugged: waited for by the follower
        {"{0.0.1.00000000}.{u}", nullptr},  // the same by id
        {"Speakers (Realtek)", nullptr},    // an output is no microphone
        {"microphone (array)", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto device = host.input_device(c.wanted);
        if (!c.opened) {
            EXPECT_FALSE(device) << c.wanted;
            continue;
        }
        // The config is asked for only to make the chosen device activate its client, which
        // records the id. Its result is ignored because {n} refuses its mix format; the activation
        // has been recorded by then.
        ASSERT_TRUE(device) << c.wanted;
        (void)device->default_input_config();
        EXPECT_TRUE(script->activated_id == c.opened) << c.wanted;
    }
    // A chosen microphone that comes back is found again.
    script->endpoints[4].state = DEVICE_STATE_ACTIVE;
    // The same host finds the endpoint after its state changed, so the choice is made from a new
    // enumeration and not from one kept since construction.
    auto back = host.input_device("Line In");
    ASSERT_TRUE(back);
    const auto config = back->default_input_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->sample_rate, 48000u);
    // The device holds COM references of its own and has to go before the count is taken.
    back.reset();
    EXPECT_EQ(script->live_objects, 0);
}

TEST(EndpointList, FailuresReachTheCallerWithTheStepAndTheHresult) {
    struct Case {
        const char* what;
        // Points at the script result to fail, so one loop can break a different step in each
        // case.
        HRESULT FakeScript::*field;
        HRESULT hr;
        std::string expected;
    };
    const Case cases[] = {
        {"no enumerator", &FakeScript::create_enumerator, REGDB_E_CLASSNOTREG,
         "Creating the audio device enumerator failed: "},
        {"enumeration refused", &FakeScript::enum_endpoints, E_OUTOFMEMORY,
         "IMMDeviceEnumerator::EnumAudioEndpoints failed: "},
    };
    for (const Case& c : cases) {
        // A fresh script for each case keeps one case's failure out of the next.
        auto script = machine();
        (*script).*(c.field) = c.hr;
        WasapiAudioHost host(test::fake_enumerator(script));
        WasapiSystemAudio system(test::fake_enumerator(script));
        char hex[16];
        // HRESULT is signed, hence the cast for %lX. E_OUTOFMEMORY gives "(0x8007000E)", 12
        // characters and a terminator, which fits the 16 bytes.
        std::snprintf(hex, sizeof hex, "(0x%08lX)", static_cast<unsigned long>(c.hr));
        // Both backends are asked before the body first runs, and their results must have the same
        // type to share the braced list.
        for (const auto& listed : {host.input_devices(), system.output_devices()}) {
            ASSERT_FALSE(listed) << c.what;
            EXPECT_THAT(listed.error(), StartsWith(c.expected)) << c.what;
            EXPECT_THAT(listed.error(), HasSubstr(hex)) << c.what;
        }
        // Choosing a device meets the same failure, which comes back as no device instead of an
        // error text.
        EXPECT_FALSE(host.input_device("Microphone (Array)")) << c.what;
        EXPECT_EQ(script->live_objects, 0) << c.what;
    }
}

class CountingSink final : public AudioSink {
  public:
    explicit CountingSink(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {
        *alive_ = true;
    }
    ~CountingSink() override { *alive_ = false; }
    void on_output(const SystemAudioDelivery&, const DeliveryTimeInfo&) override {}

  private:
    std::shared_ptr<bool> alive_;
};

// Each block ends its stream before the next begins, so the script's records belong to one stream
// at a time.
TEST(EndpointList, LoopbackOnAChosenOutputStaysThereAndAnUnknownOneIsRefused) {
    auto script = machine();
    WasapiSystemAudio system(test::fake_enumerator(script));
    auto alive = std::make_shared<bool>(false);
    {
        auto stream = system.start_on("Speakers (Realtek)", std::make_unique<CountingSink>(alive));
        ASSERT_TRUE(stream) << stream.error();
        EXPECT_TRUE(script->activated_id == L"{0.0.0.00000000}.{s}");
        EXPECT_NE(script->initialize_flags & AUDCLNT_STREAMFLAGS_LOOPBACK, 0u);
        // Listing may activate clients but does not start them, so a single start belongs to the
        // chosen output alone.
        EXPECT_EQ(script->starts, 1);
        // Not moved when the default output changes: no watch at all.
        EXPECT_EQ(script->notification_client, nullptr);
    }
    // Leaving the block destroyed the stream, and the sink it owned went with it.
    EXPECT_FALSE(*alive);
    {
        auto by_id = system.start_on("{0.0.0.00000000}.{t}", std::make_unique<CountingSink>(alive));
        ASSERT_TRUE(by_id) << by_id.error();
        EXPECT_TRUE(script->activated_id == L"{0.0.0.00000000}.{t}");
    }
    {
        // A microphone is no output; the sink is released with the refusal.
        auto refused = system.start_on("Microphone (Array)", std::make_unique<CountingSink>(alive));
        ASSERT_FALSE(refused);
        // The refusal repeats the wanted name as it was given, without an HRESULT, since no system
        // call failed.
        EXPECT_EQ(refused.error(), "No output device named Microphone (Array)");
        EXPECT_FALSE(*alive);
    }
    {
        // No name: the default, followed.
        auto followed = system.start_on("", std::make_unique<CountingSink>(alive));
        ASSERT_TRUE(followed) << followed.error();
        EXPECT_TRUE(script->activated_id == L"{0.0.0.00000000}.{t}");
        // Only the stream opened without a name registers for changes of the default, in contrast
        // to the first block.
        EXPECT_NE(script->notification_client, nullptr);
    }
    EXPECT_EQ(script->live_objects, 0);
}

}  // namespace
}  // namespace capture::platform::windows
