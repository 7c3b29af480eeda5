// In the unit tests the converter's end of process throws instead of exiting, so that its
// failures can be checked in-process with their messages.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct ProcessEnded {
  int status;
};

// Runs the code, which must end the process with status 1, and returns what it wrote to
// standard error.
template <typename Code>
std::string failure_message(Code code) {
  testing::internal::CaptureStderr();
  try {
    code();
  } catch (const ProcessEnded& ended) {
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended.status, 1);
    return message;
  }
  std::string message = testing::internal::GetCapturedStderr();
  ADD_FAILURE() << "the code did not fail; standard error: " << message;
  return message;
}
