#pragma once

// Scripted fakes of the WASAPI objects the backend uses: an enumerator, its default endpoints,
// their audio clients and capture services. One script drives them all and records what the
// backend asked; every fake object counts itself alive so tests can check that all references
// were released.

#include <windows.h>
// windows.h first: the audio headers need its types.
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/endpoints.hpp"

namespace capture::platform::windows::test {

struct FakePacket {
    std::vector<std::byte> bytes;
    UINT32 frames = 0;
    DWORD flags = 0;
    // GetBuffer's performance-counter stamp of the first frame, in 100 ns units; 0: none.
    UINT64 stamp = 0;
};

// The performance counter now, in the 100 ns units of a packet's stamp.
UINT64 counter_now_100ns();

// A mix format of the given kind: tag WAVE_FORMAT_EXTENSIBLE with the float or PCM subformat.
WAVEFORMATEXTENSIBLE extensible_format(bool is_float, WORD bits, DWORD rate, WORD channels,
                                       WORD valid_bits = 0);

// One endpoint the fake enumerator lists (EnumAudioEndpoints) and hands out as a default.
struct FakeEndpoint {
    std::wstring id;
    std::wstring friendly_name;  // empty: the property store has no value for it
    EDataFlow flow = eCapture;
    DWORD state = DEVICE_STATE_ACTIVE;
    WAVEFORMATEXTENSIBLE mix_format{};
    HRESULT mix_format_result = S_OK;
};

struct FakeScript {
    // The endpoints listed, in the enumerator's order; the default of a flow is the one whose id
    // is in `default_ids` (none listed there: an endpoint of the script's own mix format, without
    // an id, as before listing existed).
    std::vector<FakeEndpoint> endpoints;
    std::wstring default_ids[2];  // by EDataFlow: eRender, eCapture
    HRESULT enum_endpoints = S_OK;
    // The id of the endpoint last activated; empty for the endpoint without one.
    std::wstring activated_id;
    // The id of the endpoint whose client was last started (listing activates, never starts).
    std::wstring started_id;

    // What the fakes answer (to the capture streams, loopback ones included; the render streams
    // beside them have their own answers below).
    HRESULT create_enumerator = S_OK;
    HRESULT default_endpoint = S_OK;
    HRESULT activate = S_OK;
    // The next this many activations fail with AUDCLNT_E_DEVICE_INVALIDATED (an endpoint gone).
    std::atomic<int> refused_activations{0};
    HRESULT mix_format_result = S_OK;
    WAVEFORMATEXTENSIBLE mix_format = extensible_format(true, 32, 48000, 2);
    HRESULT initialize = S_OK;
    HRESULT start = S_OK;
    UINT32 buffer_frames = 480;

    // What the backend asked of the capture streams (read after the stream is gone, or under
    // `mutex`).
    std::optional<EDataFlow> flow_asked;
    DWORD initialize_flags = 0;
    std::optional<WAVEFORMATEXTENSIBLE> initialize_format;
    HANDLE event_handle = nullptr;
    std::atomic<int> activations{0};  // successful ones
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> live_objects{0};
    std::atomic<int> packet_size_calls{0};
    std::atomic<int> reads_before_start{0};  // GetNextPacketSize before a successful Start
    // GetNextPacketSize's caller's thread apartment: S_OK or S_FALSE when it had entered one.
    std::atomic<bool> reader_in_apartment{false};

    // What RegisterEndpointNotificationCallback answers; the client it holds (one reference of
    // its own, released at unregistration) and how many unregistrations it saw.
    HRESULT register_notifications = S_OK;
    IMMNotificationClient* notification_client = nullptr;
    int unregistrations = 0;

    // Packets handed out in order; after them, `after_packets` (S_OK: none waiting).
    std::mutex mutex;
    std::deque<FakePacket> packets;
    HRESULT after_packets = S_OK;
    HRESULT fail_once = S_OK;  // answered once after the packets, before `after_packets`

    // Render streams: a client of a render endpoint initialised without the loopback flag, as
    // the silence played beside a loopback capture is. Its buffer is as long as asked for and
    // is played from its start at the rate of its format, by the clock.
    HRESULT render_initialize = S_OK;
    HRESULT render_start = S_OK;
    DWORD render_initialize_flags = 0;                  // under `mutex`
    std::optional<WAVEFORMATEXTENSIBLE> render_format;  // under `mutex`
    std::atomic<long long> silent_frames{0};            // released with AUDCLNT_BUFFERFLAGS_SILENT
    std::atomic<long long> sound_frames{0};             // released without it
    std::atomic<bool> render_starved{false};            // a started render stream's buffer ran dry
    // The ids of the endpoints a render stream plays on now, under `mutex`.
    std::vector<std::wstring> rendering;
    // What started and stopped, in order, under `mutex`: "render start ID", "capture start ID",
    // "capture stop ID", "render stop ID" (ID: the endpoint's, empty for the script's own).
    std::vector<std::string> lifecycle;

    // With `engine_loopback`, a loopback capture with no scripted packets waiting delivers as the
    // audio engine does: a packet for each 10 ms that passed, stamped with its first frame's
    // time, of 0.5 while `playing` (something plays on the endpoint), flagged silent (its bytes
    // left as garbage) while only a render stream plays there, and none at all while neither.
    std::atomic<bool> engine_loopback{false};
    std::atomic<bool> playing{false};

    void push_packet(FakePacket packet) {
        std::lock_guard lock(mutex);
        packets.push_back(std::move(packet));
    }
    void fail_reads_with(HRESULT hr) {
        std::lock_guard lock(mutex);
        after_packets = hr;
    }
    // The stream reading after the packets fails once; the next one reads normally.
    void fail_next_read_with(HRESULT hr) {
        std::lock_guard lock(mutex);
        fail_once = hr;
    }
};

// The lifecycle entries of `script`, copied under its mutex.
std::vector<std::string> lifecycle_of(FakeScript& script);

// A factory handing out fake enumerators driven by `script`.
EnumeratorFactory fake_enumerator(std::shared_ptr<FakeScript> script);

// Waits up to five seconds for `done`, which the fakes' threads make true; its last answer.
template <class Predicate>
bool eventually(Predicate done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

}  // namespace capture::platform::windows::test
