// Timing events: differences, totals and the report text.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "kernel.h"

namespace {

// Checks the kernel's timing events: zeroing, subtracting, accumulating, formatting as text and
// reading the clock.
TEST(Event, DifferencesAndTotalsAddUp) {
    event start{.seconds = 1000}, end{.seconds = 1075}, duration, total;
    event_zero(&total);
    EXPECT_EQ(total.seconds, 0);
    event_diff(&duration, &start, &end);
    EXPECT_EQ(duration.seconds, 75);
    event_accum(&total, &duration);
    // A second 75 must be added to the total, giving 150, not stored over it.
    event_accum(&total, &duration);
    EXPECT_EQ(total.seconds, 150);
}

TEST(Event, StringsReadSecondsWall) {
    event e{.seconds = 75};
    EXPECT_STREQ(event_string(&e), "75s wall");
    e.seconds = 0;
    EXPECT_STREQ(event_string(&e), "0s wall");
}

TEST(Event, TheStringIsSharedAndOverwritten) {
    event a{.seconds = 1}, b{.seconds = 22};
    const char *first = event_string(&a);
    const char *second = event_string(&b);
    // Both calls return the same buffer, so a caller must use or copy the text before formatting
    // another event.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "22s wall");
}

TEST(Event, AMarkIsTheWallClockInSeconds) {
    event_init();
    // Clock readings on both sides allow the second to change mid-test.
    const long before = static_cast<long>(std::time(nullptr));
    event now;
    event_mark(&now);
    const long after = static_cast<long>(std::time(nullptr));
    EXPECT_GE(now.seconds, before);
    EXPECT_LE(now.seconds, after);
}

}  // namespace
