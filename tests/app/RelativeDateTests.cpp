/*
 * Checks the text relativeDate gives for a moment before a fixed now, with the zone and locale
 * passed in so that the machine's own settings play no part.
 */
#include "app/RelativeDate.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using namespace std::chrono;

namespace {
// 2026-12-14 13:53:00 UTC
const system_clock::time_point now = system_clock::time_point(seconds(1797256380));
} // namespace

TEST(RelativeDate, TodayYesterdayThisYearAndEarlier) {
    struct Case {
        system_clock::duration ago;
        const char* zone;
        const char* expected;
    };
    // The cases sit on the borders: 13:53 less 13 h 50 min is 00:03, still today, while 14 h gives
    // 23:53 the day before.
    const Case cases[] = {
        {minutes(0), "UTC", "Today 13:53"},
        {hours(13) + minutes(50), "UTC", "Today 00:03"},
        {hours(14), "UTC", "Yesterday 23:53"},
        {hours(24 + 13) + minutes(53), "UTC", "Yesterday 00:00"},
        {hours(24 * 2), "UTC", "Dec 12"},
        {hours(24 * 347), "UTC", "Jan 1"},
        {hours(24 * 365), "UTC", "Dec 14, 2025"},
        {hours(14), "Europe/Berlin", "Today 00:53"},  // the user's zone decides what "today" is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relativeDate(now - c.ago, now, c.zone, "en_US"), c.expected) << c.expected;
    }
    // The earliest time the clock can hold must still give some text.
    EXPECT_FALSE(relativeDate(system_clock::time_point::min(), now, "UTC", "en_US").empty());
}
