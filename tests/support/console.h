// Helpers for tests that read what the system prints on the console: literal regular
// expressions, the fatal line, the console sent to standard error inside death tests, and the
// console text of a call.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "kernel.h"

// A regular expression matching text literally.
inline std::string literal(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The fatal line an error at LEVEL_FATAL prints, followed by the exit line.
inline std::string fatal_pattern(const std::string &message) {
    return literal("FATAL ERROR: " + message) + "[\n]+" + literal("exiting due to fatal error.");
}

// Inside a death test: messages go to the console on standard output, and the death test reads
// standard error, so send the one to the other and let the console speak.
inline void console_to_stderr() {
    std::fflush(stdout);
    dup2(2, 1);
    quietmode = 0;
}

// The console text of a call, with the console speaking for its length.
template <class F>
std::string console_of(F f) {
    const int saved = quietmode;
    quietmode = 0;
    ::testing::internal::CaptureStdout();
    f();
    std::string out = ::testing::internal::GetCapturedStdout();
    quietmode = saved;
    return out;
}
