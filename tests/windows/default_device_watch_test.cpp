// Following the default capture endpoint through IMMNotificationClient, over a fake enumerator
// that holds the registered client the way the audio service does.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "fake_wasapi.hpp"
#include "platform/windows/audio_host.hpp"

namespace capture::platform::windows {
namespace {

using test::FakeScript;

TEST(DefaultDeviceWatch, OnlyTheDefaultCaptureEndpointOfTheConsoleRoleCounts) {
    auto script = std::make_shared<FakeScript>();
    WasapiAudioHost host(test::fake_enumerator(script));
    std::atomic<int> changes{0};
    auto watch = host.watch_default_input([&] { ++changes; });
    ASSERT_NE(watch, nullptr);
    // Borrowed from the fake, which holds it while the watch is registered; calling it directly
    // stands in for the audio service.
    IMMNotificationClient* client = script->notification_client;
    ASSERT_NE(client, nullptr);

    struct Case {
        EDataFlow flow;
        ERole role;
        const wchar_t* id;
        int counted;
    };
    const Case cases[] = {
        {eCapture, eConsole, L"{0.0.1.00000000}.{mic-2}", 1},
        {eCapture, eConsole, nullptr, 1},  // no capture endpoint left
        {eRender, eConsole, L"{0.0.0.00000000}.{speakers-2}", 0},
        {eCapture, eCommunications, L"{0.0.1.00000000}.{headset}", 0},
        {eCapture, eMultimedia, L"{0.0.1.00000000}.{mic-2}", 0},
    };
    for (const Case& c : cases) {
        // Comparing the count around a single call ties each change to its row and requires the
        // callback to have run before the call returns.
        const int before = changes;
        EXPECT_EQ(client->OnDefaultDeviceChanged(c.flow, c.role, c.id), S_OK);
        EXPECT_EQ(changes - before, c.counted) << "flow " << c.flow << ", role " << c.role;
    }
    EXPECT_EQ(client->OnDeviceAdded(L"x"), S_OK);
    EXPECT_EQ(client->OnDeviceRemoved(L"x"), S_OK);
    EXPECT_EQ(client->OnDeviceStateChanged(L"x", DEVICE_STATE_UNPLUGGED), S_OK);
    // Still the two matching rows: adding, removing or unplugging a device does not count as a
    // change of default.
    EXPECT_EQ(changes, 2);
}

TEST(DefaultDeviceWatch, NoCallbackAfterTheWatchIsGoneAndEveryReferenceIsReleased) {
    auto script = std::make_shared<FakeScript>();
    std::atomic<int> changes{0};
    IMMNotificationClient* client = nullptr;
    {
        WasapiAudioHost host(test::fake_enumerator(script));
        // Declared after the host, so the watch is destroyed first and unregisters while the host
        // still exists.
        auto watch = host.watch_default_input([&] { ++changes; });
        ASSERT_NE(watch, nullptr);
        client = script->notification_client;
        ASSERT_NE(client, nullptr);
        // A notification already on its way when the watch goes: the service still holds the
        // client then.
        client->AddRef();
    }
    EXPECT_EQ(script->unregistrations, 1);
    EXPECT_EQ(script->notification_client, nullptr);
    EXPECT_EQ(script->live_objects, 0);
    // The extra reference keeps the client alive, so a late notification must still be answered
    // with S_OK but no longer reach the callback. changes outlives the watch, so a stray call
    // would be counted.
    EXPECT_EQ(client->OnDefaultDeviceChanged(eCapture, eConsole, L"{mic-3}"), S_OK);
    EXPECT_EQ(changes, 0);
    // Zero shows that the test held the last reference and the watch had given up its own.
    EXPECT_EQ(client->Release(), 0u);
}

TEST(DefaultDeviceWatch, RefusedRegistrationOrEnumeratorGivesNoWatch) {
    // With false the enumerator exists but refuses the registration; with true there is no
    // enumerator at all.
    for (const bool refuse_enumerator : {false, true}) {
        auto script = std::make_shared<FakeScript>();
        if (refuse_enumerator) {
            script->create_enumerator = REGDB_E_CLASSNOTREG;
        } else {
            script->register_notifications = E_OUTOFMEMORY;
        }
        WasapiAudioHost host(test::fake_enumerator(script));
        EXPECT_EQ(host.watch_default_input([] {}), nullptr);
        EXPECT_EQ(script->notification_client, nullptr);
        // When registration fails, the enumerator has already been obtained and must still be
        // released.
        EXPECT_EQ(script->live_objects, 0);
    }
}

}  // namespace
}  // namespace capture::platform::windows
