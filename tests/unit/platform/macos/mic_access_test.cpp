#include "platform/macos/portable/mic_access.hpp"

#include <gtest/gtest.h>

namespace capture::platform {
namespace {

TEST(MicAccess, OnlyAuthorisedGoesOnAndEveryRefusalSaysWhereToGrantIt) {
    EXPECT_FALSE(mic_access_error(MicAccess::Authorized));
    for (auto access : {MicAccess::Denied, MicAccess::Restricted, MicAccess::NotDetermined}) {
        auto text = mic_access_error(access);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->starts_with("A backend-specific error has occurred: microphone access"))
            << *text;
        EXPECT_NE(text->find("System Settings > Privacy & Security > Microphone"),
                  std::string::npos)
            << *text;
    }
    EXPECT_EQ(mic_access_timeout_error(),
              "A backend-specific error has occurred: no answer to the microphone access request "
              "within 60 s; allow it in System Settings > Privacy & Security > Microphone and run "
              "again");
}

}  // namespace
}  // namespace capture::platform
