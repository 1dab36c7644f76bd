// The calendar conversions behind EPOCH, DAY$, DATETIME$ and DATE$'s day of the week,
// against a calendar kept here by counting: every day from 1902 to 2999, one after the
// other, with its own month lengths, leap rule and day of the week.
#include <gtest/gtest.h>

#include "VQ_Misc.h"

namespace {

bool Leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysIn(int month, int y) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 1 && Leap(y) ? 29 : days[month];
}

TEST(CalendarConversions, EveryDayFrom1902To2999) {
    // 1902-01-01 is 24837 days before 1970-01-01, and a Wednesday.
    int64_t dayNumber = -24837;
    int wday = 3;
    int failures = 0;
    for (int y = 1902; y <= 2999 && failures < 5; y++) {
        int yday = 0;
        for (int m = 0; m < 12; m++) {
            for (int d = 1; d <= DaysIn(m, y); d++, dayNumber++, yday++, wday = (wday + 1) % 7) {
                // A different time of day on each day, so that every field is exercised.
                int sec = static_cast<int>(dayNumber * 7919 % 86400);
                if (sec < 0) sec += 86400;
                CalendarRecord r = {sec % 60, sec / 60 % 60, sec / 3600, d, m, y - 1900, 0, 0, 0};
                int64_t want = dayNumber * 86400 + sec;
                int64_t got = CalendarToSeconds(r);
                CalendarRecord back = {};
                SecondsToCalendar(want, &back);
                bool ok = got == want && back.tm_year == r.tm_year && back.tm_mon == m &&
                          back.tm_mday == d && back.tm_hour == r.tm_hour &&
                          back.tm_min == r.tm_min && back.tm_sec == r.tm_sec &&
                          back.tm_wday == wday && back.tm_yday == yday && back.tm_isdst == 0;
                if (!ok) {
                    ADD_FAILURE() << y << "-" << m + 1 << "-" << d << " " << sec << " s: seconds "
                                  << got << " (want " << want << "), back " << back.tm_year + 1900
                                  << "-" << back.tm_mon + 1 << "-" << back.tm_mday << " "
                                  << back.tm_hour << ":" << back.tm_min << ":" << back.tm_sec
                                  << " wday " << back.tm_wday << " (want " << wday << ") yday "
                                  << back.tm_yday << " (want " << yday << ")";
                    failures++;
                }
            }
        }
    }
}

TEST(CalendarConversions, SecondsBeforeTheEpochRoundTowardsTheEarlierDay) {
    struct Case {
        int64_t seconds;
        int year, mon, mday, hour, min, sec, wday;
    } cases[] = {
        {-1, 1969, 11, 31, 23, 59, 59, 3},        {-86400, 1969, 11, 31, 0, 0, 0, 3},
        {-86401, 1969, 11, 30, 23, 59, 59, 2},    {-2147483648LL, 1901, 11, 13, 20, 45, 52, 5},
        {2147483647LL, 2038, 0, 19, 3, 14, 7, 2}, {951782400, 2000, 1, 29, 0, 0, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        CalendarRecord r = {};
        SecondsToCalendar(c.seconds, &r);
        EXPECT_EQ(r.tm_year + 1900, c.year);
        EXPECT_EQ(r.tm_mon, c.mon);
        EXPECT_EQ(r.tm_mday, c.mday);
        EXPECT_EQ(r.tm_hour, c.hour);
        EXPECT_EQ(r.tm_min, c.min);
        EXPECT_EQ(r.tm_sec, c.sec);
        EXPECT_EQ(r.tm_wday, c.wday);
        EXPECT_EQ(CalendarToSeconds(r), c.seconds);
    }
}

}  // namespace
