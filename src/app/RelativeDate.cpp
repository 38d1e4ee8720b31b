/*
 * Turns a point in time into short date text, judged against `now` by calendar days in one time
 * zone rather than by elapsed hours. The date, now and the day before now are each reduced to a
 * year and a day of the year, and the pair that matches picks the pattern. A formatter with the
 * same zone and locale then writes the text. If the calendar or the formatter cannot be built, the
 * result is an empty string.
 */
#include "app/RelativeDate.hpp"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace vantora {

namespace {

UDate toUDate(std::chrono::system_clock::time_point t) {
    return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

struct DayParts {
    int year, dayOfYear;
};

DayParts dayParts(icu::Calendar& calendar, UDate date) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(date, status);
    return {calendar.get(UCAL_YEAR, status), calendar.get(UCAL_DAY_OF_YEAR, status)};
}

} // namespace

std::string relativeDate(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                         const std::string& timeZone, const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale loc = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
    std::unique_ptr<icu::TimeZone> zone(timeZone.empty() ? icu::TimeZone::createDefault()
                                                          : icu::TimeZone::createTimeZone(timeZone.c_str()));
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(zone->clone(), loc, status));
    if (U_FAILURE(status)) return {};

    // The distant past (an unreadable date) is clamped to what the calendar can show.
    const auto earliest = std::chrono::system_clock::time_point(std::chrono::hours(-24 * 365 * 2000));
    if (date < earliest) date = earliest;

    const UDate when = toUDate(date), today = toUDate(now);
    const DayParts d = dayParts(*calendar, when);
    const DayParts n = dayParts(*calendar, today);
    // Stepping back one calendar date instead of 24 hours holds on days of 23 or 25 hours and
    // across New Year: from 1 January 2025 it lands on day 366 of 2024.
    calendar->setTime(today, status);
    calendar->add(UCAL_DATE, -1, status);
    const DayParts y = dayParts(*calendar, calendar->getTime(status));

    const char* pattern = "MMM d, yyyy";
    if (d.year == n.year && d.dayOfYear == n.dayOfYear) pattern = "'Today' HH:mm";
    else if (d.year == y.year && d.dayOfYear == y.dayOfYear) pattern = "'Yesterday' HH:mm";
    else if (d.year == n.year) pattern = "MMM d";

    icu::SimpleDateFormat format(icu::UnicodeString(pattern), loc, status);
    if (U_FAILURE(status)) return {};
    // A new formatter starts in the default zone, so without this the hour could disagree with the
    // day picked above.
    format.setTimeZone(*zone);
    icu::UnicodeString out;
    format.format(when, out);
    std::string text;
    out.toUTF8String(text);
    return text;
}

} // namespace vantora
