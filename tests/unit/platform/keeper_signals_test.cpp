#include "platform/keeper_signals.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace capture::platform {
namespace {

using Clock = KeeperSignals::Clock;

struct Look {
    std::optional<std::uint64_t> failed;
    bool changed = false;
};

// The keeper's loop on its own thread, recording each step it is woken for.
class Loop {
  public:
    Loop() : steps_({"", "speaker", true, true}, Clock::now()) {
        thread_ = std::thread([this] {
            signals.run(steps_, [this](std::optional<std::uint64_t> failed, bool changed) {
                std::lock_guard lock(mutex_);
                if (failed || changed) looks_.push_back({failed, changed});
            });
        });
    }
    ~Loop() {
        signals.stop();
        thread_.join();
    }
    // The steps woken for a signal, once `count` have come (or after 5 s, whatever there is).
    std::vector<Look> looks(std::size_t count) {
        const auto give_up = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (looks_.size() >= count || Clock::now() > give_up) return looks_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    KeeperSignals signals;

  private:
    KeeperSteps steps_;
    std::mutex mutex_;
    std::vector<Look> looks_;
    std::thread thread_;
};

TEST(KeeperSignals, EachSignalWakesTheLoopWithWhatWasRaisedAndStopEndsIt) {
    Loop loop;
    loop.signals.changed();
    auto looks = loop.looks(1);
    ASSERT_EQ(looks.size(), 1u);
    EXPECT_FALSE(looks[0].failed);
    EXPECT_TRUE(looks[0].changed);

    loop.signals.failed(7);
    looks = loop.looks(2);
    ASSERT_EQ(looks.size(), 2u);
    EXPECT_EQ(looks[1].failed, std::optional<std::uint64_t>(7));
    EXPECT_FALSE(looks[1].changed);
    // Destruction stops and joins the loop: a hang here is the fault.
}

TEST(KeeperSignals, TheLatestDeliveryIsNoneUntilOneCame) {
    KeeperSignals signals;
    EXPECT_EQ(signals.last_delivery(), Clock::time_point{});
    const auto now = Clock::now();
    signals.delivered(now);
    EXPECT_EQ(signals.last_delivery(),
              Clock::time_point(
                  std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch())));
}

}  // namespace
}  // namespace capture::platform
