#pragma once

// What code under test logs: the program logs to standard error, which a test captures around a block.
//
//     const std::string log = test_support::logOf([&] { NoxImage_makeFromBuffer(...); });
//     EXPECT_NE(log.find("freeCallback"), std::string::npos) << log;
//
// Header only. Thread-safety: one capture at a time in a process (GoogleTest's); what other threads write
// meanwhile is captured too.

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace test_support {

/// Runs `block` with standard error captured and answers what it wrote.
template <typename Block>
std::string logOf(Block &&block) {
    testing::internal::CaptureStderr();
    std::forward<Block>(block)();
    return testing::internal::GetCapturedStderr();
}

}  // namespace test_support
