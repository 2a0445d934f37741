/*
 * Points TZ at a fixed zone in each test and compares LocalTimeText's result for known second
 * counts, so the outcome doesn't depend on the machine's zone.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <ctime>
#include <string>

#include "kernel/text/TimeText.h"

namespace {

// The runtime's zone for one test, the process's own afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone) {
        // Copied at once, because setting TZ may invalidate the pointer from getenv. With no TZ
        // set beforehand old_ stays empty, and the destructor then removes the variable.
        if (const char* old = getenv("TZ")) old_ = old;
        Set(zone);
    }
    ~ScopedTimeZone() { Set(old_); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    static void Set(const std::string& zone) {
        _putenv(("TZ=" + zone).c_str());  // an empty value removes it
        // The runtime caches the zone, so a changed variable takes effect for certain only after
        // this call.
        _tzset();
    }
    std::string old_;
};

TEST(TimeTextTest, TheDayOfTheMonthIsRightAlignedInThreeColumns) {
    const ScopedTimeZone utc("UTC0");
    const struct {
        std::time_t when;
        const char* text;
    } cases[] = {
        {1704164645, "Tue Jan  2 03:04:05 2024"},
        {1704844799, "Tue Jan  9 23:59:59 2024"},
        {1704844800, "Wed Jan 10 00:00:00 2024"},
        {1704024000, "Sun Dec 31 12:00:00 2023"},
        {1709190489, "Thu Feb 29 07:08:09 2024"},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalTimeText(c.when), c.text) << c.when;
}

TEST(TimeTextTest, TheTimeIsLocal) {
    const ScopedTimeZone eastern("EST5");
    EXPECT_EQ(LocalTimeText(1704855600), "Tue Jan  9 22:00:00 2024");  // 03:00 on the 10th, UTC
}

}  // namespace
