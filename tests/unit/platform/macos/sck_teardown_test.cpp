#include "platform/macos/portable/sck_teardown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/macos/portable/completion.hpp"

namespace capture::platform {
namespace {

struct RecordingSteps final : SckTeardownSteps {
    std::vector<std::string> calls;
    void stop_capture(std::chrono::seconds timeout) override {
        calls.push_back("stop " + std::to_string(timeout.count()) + "s");
    }
    void remove_output(SckOutput output) override {
        calls.push_back(output == SckOutput::Audio ? "remove audio" : "remove screen");
    }
    void drain_output_queue() override { calls.push_back("drain queue"); }
    void release_handler() override { calls.push_back("release handler"); }
};

TEST(SckTeardown, HandlerGoesLastAfterWhatTheStreamReached) {
    using Calls = std::vector<std::string>;
    struct Case {
        SckStreamProgress progress;
        Calls calls;
    };
    const Case cases[] = {
        {{.audio_output_added = true, .screen_output_added = true, .capture_started = true},
         {"stop 10s", "remove screen", "remove audio", "drain queue", "release handler"}},
        // Start refused after both outputs were registered: nothing to stop.
        {{.audio_output_added = true, .screen_output_added = true, .capture_started = false},
         {"remove screen", "remove audio", "drain queue", "release handler"}},
        // The screen output was refused (the stream runs without it): only audio to remove.
        {{.audio_output_added = true, .screen_output_added = false, .capture_started = true},
         {"stop 10s", "remove audio", "drain queue", "release handler"}},
        // Audio output registration refused.
        {{}, {"drain queue", "release handler"}},
    };
    for (const auto& c : cases) {
        RecordingSteps steps;
        tear_down(c.progress, steps);
        EXPECT_EQ(steps.calls, c.calls);
    }
}

TEST(Completion, DeliversTheFirstValueFromAnotherThread) {
    auto done = Completion<int>::make();
    std::thread handler([done] {
        done->complete(7);
        done->complete(8);  // ignored
    });
    EXPECT_EQ(done->wait_for(std::chrono::seconds(30)), 7);
    handler.join();
}

TEST(Completion, GivesUpWithoutAValueAndSurvivesALateHandler) {
    auto done = Completion<std::string>::make();
    EXPECT_FALSE(done->wait_for(std::chrono::milliseconds(1)));
    std::thread late([cell = done] { cell->complete("late"); });
    done.reset();  // the waiter moved on; the handler still holds the cell
    late.join();
}

}  // namespace
}  // namespace capture::platform
