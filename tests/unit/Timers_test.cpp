// The 1 ms tick and the clock switch behind PAUSE's power saving: every speed keeps the tick
// and the derived settings in step, PAUSE waits at 2 MHz only when nothing needs speed, the
// tick ends pulses, and with tick processing off no counter moves.
#include <gtest/gtest.h>

#include "External.h"
#include "FirmwareTest.h"
#include "PWM.h"
#include "Serial.h"
#include "Timers.h"
#include "VQ_Misc.h"
#include "stm32l4xx_hal.h"
#include "system_stm32l4xx.h"

namespace {

class TickTest : public FirmwareTest {
protected:
    void TearDown() override {
        mT4IntEnable(1);
        CPUset(48);
        FirmwareTest::TearDown();
    }
    // Milliseconds the tick counts while ms of virtual time pass.
    static uint64_t TicksIn(int ms) {
        uint64_t start = ReadmSecTimer();
        sim::Time end = sim::Now() + static_cast<sim::Time>(ms) * sim::kMillisecond;
        while (sim::Now() < end) sim::TheMcu().AdvanceToNextEvent();
        return ReadmSecTimer() - start;
    }
    // Runs until the tick has run n more times.
    static void Ticks(int n) {
        uint64_t end = ReadmSecTimer() + static_cast<uint64_t>(n);
        while (ReadmSecTimer() < end) sim::TheMcu().AdvanceToNextEvent();
    }
};

TEST_F(TickTest, EveryClockSpeedKeepsTheTickAndTheBusSpeedInStep) {
    struct Case {
        int mhz;
        uint32_t waitStates;
    } cases[] = {{1, 0}, {2, 0}, {4, 0}, {8, 0}, {16, 0}, {24, 1}, {32, 1}, {80, 4}, {48, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mhz);
        CPUset(c.mhz);
        uint64_t hz = static_cast<uint64_t>(c.mhz) * 1000000;
        EXPECT_EQ(sim::TheMcu().rcc.HclkHz(), hz);
        EXPECT_EQ(SystemCoreClock, hz);
        EXPECT_EQ(PeripheralBusSpeed, hz);
        EXPECT_EQ(FLASH->ACR & 7u, c.waitStates);
        EXPECT_NEAR(static_cast<double>(TicksIn(50)), 50, 1);
    }
}

TEST_F(TickTest, PauseWaitsAtTwoMegahertzUnlessSomethingNeedsSpeed) {
    struct Case {
        const char *what;
        void (*set)(int on);
        uint64_t hzDuring;
    } cases[] = {
        {"nothing running", [](int) {}, 2000000},
        {"a PWM output", [](int on) { oc3 = static_cast<unsigned char>(on); }, 48000000},
        {"COM1 open", [](int on) { com1 = on; }, 48000000},
        {"COM2 open", [](int on) { com2 = on; }, 48000000},
        {"the IR receiver", [](int on) { IRmode = on; }, 48000000},
    };
    sim::Mcu &mcu = sim::TheMcu();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.set(1);
        uint64_t during = 0;
        mcu.sched.After(50 * sim::kMillisecond, [&](sim::Time) { during = mcu.rcc.HclkHz(); });
        uint64_t start = ReadmSecTimer();
        EXPECT_EQ(Run("PAUSE 100"), "");
        c.set(0);
        EXPECT_EQ(during, c.hzDuring);
        EXPECT_EQ(mcu.rcc.HclkHz(), 48000000u);
        EXPECT_EQ(SystemCoreClock, 48000000u);
        EXPECT_NEAR(static_cast<double>(ReadmSecTimer() - start), 100, 1);
    }
}

TEST_F(TickTest, EndsPulsesByInvertingTheirPins) {
    Run("SETPIN 41, DOUT : PIN(41) = 1 : SETPIN 42, DOUT");
    PulsePin[0] = 41;
    PulseCnt[0] = 3;
    PulsePin[1] = 42;
    PulseCnt[1] = 1;
    PulseActive = 1;
    Ticks(1);
    EXPECT_EQ(PinRead(42), 1);  // a one-tick pulse ends at the first tick
    Ticks(1);
    EXPECT_EQ(PinRead(41), 1);
    EXPECT_EQ(PulseActive, 1);
    Ticks(1);
    EXPECT_EQ(PinRead(41), 0);
    EXPECT_EQ(PulseActive, 0);
    Ticks(5);
    EXPECT_EQ(PinRead(41), 0);  // ended pulses stay ended
    EXPECT_EQ(PinRead(42), 1);
}

TEST_F(TickTest, WithProcessingOffNoCounterMoves) {
    mT4IntEnable(0);
    uint64_t timer = ReadmSecTimer();
    unsigned int pause = PauseTimer;
    TicksIn(20);
    EXPECT_EQ(ReadmSecTimer(), timer);
    EXPECT_EQ(PauseTimer, pause);
    mT4IntEnable(1);
    EXPECT_NEAR(static_cast<double>(TicksIn(20)), 20, 1);
}

}  // namespace
