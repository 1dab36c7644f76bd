// The real-time clock model: the calendar counted from the crystal through the
// prescalers, the shadow registers, the write protection and initialisation mode, the
// smooth calibration, the wake-up timer on EXTI line 20, and the state kept on the battery
// across power-ons.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Mcu.h"

namespace {

using sim::Exti;
using sim::Rtc;

// One period of the 32768 Hz crystal in scheduler time units; eight of them make one sub-second
// count with the prescalers set below.
constexpr sim::Time kPulse = sim::kTimeHz / 32768;

// Works on the board shared through TheMcu(), so SetUp has to clear what an earlier test left in
// the scheduler, the EXTI and the RTC. Tests set a date with Set(), move virtual time with
// Advance() and read back with Time() or straight from the registers.
class RtcTest : public ::testing::Test {
protected:
    sim::Mcu &mcu = sim::TheMcu();
    Rtc &rtc = mcu.rtc;

    void SetUp() override {
        mcu.sched.Clear();
        mcu.exti.Reset();
        rtc.PowerOn("");
        // As the firmware sets it up: 32768 / 8 / 4096 = 1 Hz.
        Unlock();
        EnterInit();
        // Each prescaler field holds its divider minus one: 7 divides by 8 and 4095 by 4096.
        rtc.Write(Rtc::PRER, (7u << 16) | 4095u);
        ExitInit();
    }
    void TearDown() override { rtc.PowerOn(""); }

    void Unlock() {
        // The two keys must arrive in this order with nothing between them; any other byte locks
        // the registers again.
        rtc.Write(Rtc::WPR, 0xCA);
        rtc.Write(Rtc::WPR, 0x53);
    }
    // Sets INIT (bit 7). The flags in ISR are cleared by writing 0, so the ones in the other bits
    // leave them alone.
    void EnterInit() { rtc.Write(Rtc::ISR, 0xFFFFFFFFu); }
    void ExitInit() { rtc.Write(Rtc::ISR, rtc.Read(Rtc::ISR) & ~(1u << 7)); }
    // Sets the calendar: BCD time and the date word (year byte, weekday, BCD month and day).
    void Set(uint32_t tr, uint32_t dr) {
        // Done every time, so that Set() also works after a test has locked the registers.
        Unlock();
        EnterInit();
        rtc.Write(Rtc::TR, tr);
        rtc.Write(Rtc::DR, dr);
        ExitInit();
    }
    // Runs each event with the clock at its due time, including events scheduled along the way and
    // those due exactly at the end, then leaves the clock at the end even if nothing fell due
    // there.
    void Advance(sim::Time t) {
        sim::Time end = BoardClock.now + t;
        while (mcu.sched.NextTime() <= end) {
            BoardClock.now = mcu.sched.NextTime();
            mcu.sched.RunOne(BoardClock.now);
        }
        BoardClock.now = end;
    }
    uint32_t Time() {
        // Reading SSR freezes TR and DR, and reading DR releases them. The DR read below is
        // therefore needed although its value is dropped: without it the next call would return
        // this same time again.
        rtc.Read(Rtc::SSR);
        uint32_t tr = rtc.Read(Rtc::TR);
        rtc.Read(Rtc::DR);
        return tr;
    }
};

TEST_F(RtcTest, CountsSecondsAndSubSecondsFromTheCrystal) {
    Set(0x120000, 0x18C601);  // 12:00:00 on Saturday 01-06-2024
    EXPECT_EQ(rtc.SubSeconds(), 4095u) << "a second starts when initialisation mode ends";
    Advance(8 * kPulse);
    EXPECT_EQ(rtc.SubSeconds(), 4094u) << "one count every 8 crystal pulses";
    // Stops one time unit short of the full second, where the down-counter has reached 0 but the
    // time has not moved yet.
    Advance(sim::kSecond - 8 * kPulse - 1);
    EXPECT_EQ(Time(), 0x120000u);
    EXPECT_EQ(rtc.SubSeconds(), 0u);
    Advance(1);
    EXPECT_EQ(Time(), 0x120001u);
    Advance(3599 * sim::kSecond);
    EXPECT_EQ(Time(), 0x130000u);
}

TEST_F(RtcTest, TheCalendarTurnsDaysMonthsAndYearsWithTheWeekday) {
    struct Case {
        // The date word is a binary year byte, then the weekday in bits 15-13, the BCD month in
        // bits 12-8 and the BCD day. In 0x186228, 0x18 is year 24, 0x62 is weekday 3 with month
        // 02, and 0x28 is the day. The weekday steps from 1 to 7 and wraps to 1.
        uint32_t dr, next;
    } cases[] = {
        {0x186228, 0x188229},  // Wed 28-02-2024 -> Thu 29-02-2024
        {0x174228, 0x176301},  // Tue 28-02-2023 -> Wed 01-03-2023
        {0x188229, 0x18A301},  // Thu 29-02-2024 -> Fri 01-03-2024
        {0x184430, 0x186501},  // 30-04 -> 01-05
        {0x186131, 0x188201},  // 31-01 -> 01-02
        {0x184231, 0x186301},  // 31-02 (accepted, never valid) -> 01-03
        {0x185231, 0x196101},  // Tue 31-12-2024 -> Wed 01-01-2025
        {0xFFF231, 0x002101},  // Sun 31-12-2255 -> Mon 01-01-2000: the year is one byte
        {0x64C228, 0x64E229},  // 2100 is a leap year to the calendar: every fourth year is
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.dr);
        Set(0x235959, c.dr);
        Advance(sim::kSecond);
        EXPECT_EQ(Time(), 0u);
        EXPECT_EQ(rtc.Read(Rtc::DR), c.next);
    }
}

TEST_F(RtcTest, ReadingTheTimeFreezesTheDateUntilTheDateIsRead) {
    Set(0x235959, 0x18C601);
    // Reads TR directly because Time() would also read DR and end the freeze under test.
    uint32_t tr = rtc.Read(Rtc::TR);
    // Crosses midnight to 00:00:01 on Sunday, so a date that was not frozen would show.
    Advance(2 * sim::kSecond);
    EXPECT_EQ(tr, 0x235959u);
    EXPECT_EQ(rtc.Read(Rtc::DR), 0x18C601u) << "the date as it was when the time was read";
    EXPECT_EQ(rtc.Read(Rtc::DR), 0x18E602u) << "and then as it is";
    // Freezes the calendar at 00:00:01. The second that follows stays hidden through both TR
    // reads, until DR is read.
    rtc.Read(Rtc::SSR);
    Advance(sim::kSecond);
    EXPECT_EQ(rtc.Read(Rtc::TR), 0x000001u) << "SSR froze the time as well";
    EXPECT_EQ(rtc.Read(Rtc::TR), 0x000001u);
    rtc.Read(Rtc::DR);
    EXPECT_EQ(rtc.Read(Rtc::TR), 0x000002u);
}

TEST_F(RtcTest, WritesNeedTheKeyAndTheCalendarNeedsInitialisationMode) {
    Set(0x101010, 0x18C601);
    rtc.Write(Rtc::WPR, 0xFF);
    EnterInit();
    EXPECT_FALSE(rtc.Read(Rtc::ISR) & (1u << 7)) << "INIT is write-protected";
    rtc.Write(Rtc::CALR, 0x8000);
    EXPECT_EQ(rtc.Read(Rtc::CALR), 0u);
    Unlock();
    // The registers are unlocked here but INIT is clear, so the write is dropped.
    rtc.Write(Rtc::TR, 0x111111);
    EXPECT_EQ(Time(), 0x101010u) << "TR is written only in initialisation mode";
    rtc.Write(Rtc::WPR, 0xCA);
    // The stray byte breaks the sequence, so the 0x53 after it does not unlock.
    rtc.Write(Rtc::WPR, 0x00);
    rtc.Write(Rtc::WPR, 0x53);
    EnterInit();
    EXPECT_FALSE(rtc.Read(Rtc::ISR) & (1u << 7)) << "a wrong key locks again";
    Unlock();
    EnterInit();
    Advance(sim::kMillisecond);
    EXPECT_TRUE(rtc.Read(Rtc::ISR) & (1u << 6)) << "INITF";
    Advance(5 * sim::kSecond);
    EXPECT_EQ(Time(), 0x101010u) << "the calendar stands still in initialisation mode";
    ExitInit();
    // Writes 0 to RSF to clear it and 0 to INIT to stay out of initialisation mode; ones keep the
    // other flags.
    rtc.Write(Rtc::ISR, ~(1u << 5) & ~(1u << 7));
    EXPECT_FALSE(rtc.Read(Rtc::ISR) & (1u << 5)) << "RSF cleared";
    Advance(sim::kMillisecond);
    EXPECT_TRUE(rtc.Read(Rtc::ISR) & (1u << 5)) << "the shadow registers synchronised again";
}

TEST_F(RtcTest, SmoothCalibrationAddsOrMasksPulses) {
    struct Case {
        // Bit 15 adds 512 pulses and the low nine bits mask that many, so 0x8000 | 12 gives 512 -
        // 12 = 500.
        uint32_t calr;
        int pulses;  // net pulses per 2^20 (32 seconds)
    } cases[] = {{0x0000, 0}, {0x8000, 512}, {0x8000 | 12, 500}, {511, -511}, {1, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.calr);
        Set(0, 0x18C601);
        Unlock();
        rtc.Write(Rtc::CALR, c.calr);
        // After 32 nominal seconds the count is off by the net pulses (8 a count).
        Advance(32 * sim::kSecond);
        uint32_t tr = Time();
        int seconds = static_cast<int>(((tr >> 4) & 7u) * 10 + (tr & 15u));
        // SSR counts down from 4095, so 4095 - SSR is the part of the second already gone. With
        // 512 added pulses the clock gains 64 counts: 32 seconds and an SSR of 4031.
        int counts = seconds * 4096 + 4095 - static_cast<int>(rtc.SubSeconds());
        // Counts are whole while the expected offset may not be (500 / 8 = 62.5), hence the
        // tolerance of one.
        EXPECT_NEAR(counts - 32 * 4096, c.pulses / 8.0, 1.0);
    }
}

TEST_F(RtcTest, TheWakeUpTimerSetsItsFlagAndRaisesLine20EveryPeriod) {
    mcu.exti.Write(Exti::RTSR1, 1u << 20);
    mcu.exti.Write(Exti::IMR1, 1u << 20);
    Unlock();
    rtc.Write(Rtc::WUTR, 2047);                   // 2048 ticks of RTCCLK / 16: one second
    rtc.Write(Rtc::CR, (1u << 10) | (1u << 14));  // WUTE, WUTIE
    EXPECT_FALSE(rtc.Read(Rtc::ISR) & (1u << 2)) << "WUTWF clear while the timer runs";
    Advance(sim::kSecond - 1);
    EXPECT_FALSE(rtc.Read(Rtc::ISR) & (1u << 10));
    Advance(1);
    EXPECT_TRUE(rtc.Read(Rtc::ISR) & (1u << 10)) << "WUTF";
    EXPECT_TRUE(mcu.exti.Pending() & (1u << 20));
    // The two flags clear in opposite ways: WUTF by writing 0, the EXTI pending bit by writing 1.
    // Both are cleared so that the next period has to raise them afresh.
    rtc.Write(Rtc::ISR, ~(1u << 10) & ~(1u << 7));
    mcu.exti.Write(Exti::PR1, 1u << 20);
    Advance(sim::kSecond);
    EXPECT_TRUE(mcu.exti.Pending() & (1u << 20)) << "the timer starts again by itself";
    rtc.Write(Rtc::CR, 0);
    rtc.Write(Rtc::ISR, ~(1u << 10) & ~(1u << 7));
    mcu.exti.Write(Exti::PR1, 1u << 20);
    Advance(3 * sim::kSecond);
    EXPECT_FALSE(mcu.exti.Pending() & (1u << 20)) << "until it is switched off";
    EXPECT_TRUE(rtc.Read(Rtc::ISR) & (1u << 2)) << "WUTWF";
}

TEST_F(RtcTest, AProcessorResetLeavesTheCalendarRunning) {
    Set(0x120000, 0x18C601);
    Advance(sim::kSecond / 2);
    // Falls half a second into 12:00:00. If the reset restarted the second, the half second after
    // it would not reach 12:00:01.
    rtc.Reset();
    Advance(sim::kSecond / 2);
    EXPECT_EQ(Time(), 0x120001u);
    EXPECT_EQ(rtc.Read(Rtc::PRER), (7u << 16) | 4095u);
}

TEST_F(RtcTest, TheBatteryKeepsTheStateAcrossPowerOnsWithTheTimeBetween) {
    std::string path = testing::TempDir() + "rtc_test.state";
    std::remove(path.c_str());
    rtc.PowerOn(path);
    EXPECT_EQ(Time(), 0u) << "no state yet: the backup domain's reset state";
    // Year 0, weekday 1, month 01, day 01: Monday 01-01-2000.
    EXPECT_EQ(rtc.Read(Rtc::DR), 0x2101u);
    Unlock();
    EnterInit();
    rtc.Write(Rtc::PRER, (7u << 16) | 4095u);
    rtc.Write(Rtc::TR, 0x120000);
    rtc.Write(Rtc::DR, 0x18C601);
    ExitInit();
    Advance(sim::kSecond / 2);
    rtc.Save();
    // As if the board had been off for 100 seconds since.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::string s = text.str();
    // Skips the 8 characters of the label; the number runs to the end of its line.
    size_t at = s.find("host-ns ") + 8;
    size_t end = s.find('\n', at);
    // Moves the saved host time back by 100 seconds, given in nanoseconds.
    unsigned long long host = std::stoull(s.substr(at, end - at)) - 100000000000ull;
    s.replace(at, end - at, std::to_string(host));
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // PowerOn() reads it.
    std::ofstream(path) << s;
    rtc.PowerOn(path);
    uint32_t tr = Time();
    // 12:00:00.5 plus 100 seconds is 12:01:40.5. Real time also passes between Save() and
    // PowerOn(), which may tip it into the next second.
    EXPECT_TRUE(tr == 0x120140u || tr == 0x120141u) << std::hex << tr;
    EXPECT_EQ(rtc.Read(Rtc::DR), 0x18C601u);
    EXPECT_EQ(rtc.Read(Rtc::PRER), (7u << 16) | 4095u);
    std::ofstream(path) << "garbage\n";
    rtc.PowerOn(path);
    EXPECT_EQ(rtc.Read(Rtc::DR), 0x2101u) << "a damaged state is a battery change";
    rtc.PowerOn("");
    std::remove(path.c_str());
}

}  // namespace
