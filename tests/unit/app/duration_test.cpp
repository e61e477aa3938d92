#include "app/duration.hpp"

#include <gtest/gtest.h>

namespace capture::app {
namespace {

TEST(Duration, AcceptedForms) {
    struct Case {
        const char* text;
        long long ms;
    };
    for (const Case c : {Case{"90", 90'000},
                         {"2.5", 2'500},
                         {"0.001", 1},
                         {"1m30s", 90'000},
                         {"45s", 45'000},
                         {"2h", 7'200'000},
                         {"1h5m", 3'900'000},
                         {"1h2m3s", 3'723'000},
                         {"1.5m", 90'000},
                         {"1m0.25s", 60'250},
                         {"1:30", 90'000},
                         {"1:30:00", 5'400'000},
                         {"0:00:05", 5'000},
                         {"0:05.5", 5'500},
                         {"24:00:00", 86'400'000},
                         {"007", 7'000}}) {
        auto parsed = parse_duration(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->count(), c.ms) << c.text;
    }
}

TEST(Duration, RejectedForms) {
    for (const char* text :
         {"",         "0",    "0s",      "0:00",    "-5",  "+5",     "abc",
          "5x",       "1m30", "30s1m",   "1s1s",    "m",   "1.s",    "1.5m30s",
          "1:60",     "1:5",  "1:30:60", "1:2:3:4", ":30", "1:",     "1.5:00",
          "24:00:01", "25h",  "1e3",     "5 s",     " 5",  "0.0001", "99999999999"}) {
        auto parsed = parse_duration(text);
        EXPECT_FALSE(parsed.has_value()) << '"' << text << "\" gave " << parsed->count();
        if (!parsed) {
            EXPECT_NE(parsed.error().find(text), std::string::npos) << parsed.error();
        }
    }
}

}  // namespace
}  // namespace capture::app
