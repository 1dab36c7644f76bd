// The random number generator model: its clock gate, the time to each number, the seeded
// sequence and the clock error of a slow kernel clock.
#include <gtest/gtest.h>

#include <vector>

#include "Mcu.h"

namespace {

using sim::Rcc;
using sim::Rng;

constexpr uint32_t MSI_ON_RANGE = (1u << 3) | 1u;  // MSIRGSEL and MSION; the range is bits 4-7

class RngTest : public ::testing::Test {
protected:
    sim::Mcu &mcu = sim::TheMcu();
    Rng &rng = mcu.rng;

    void SetUp() override {
        mcu.rcc.Reset();
        rng.Reset();
        rng.Seed(12345);
        SetMsiRange(11);                      // 48 MHz: the system and kernel clock
        mcu.rcc.Write(Rcc::CCIPR, 3u << 26);  // CLK48SEL: the MSI
        mcu.rcc.Write(Rcc::AHB2ENR, Rng::AHB2ENR_RNGEN);
    }
    void SetMsiRange(uint32_t range) { mcu.rcc.Write(Rcc::CR, (range << 4) | MSI_ON_RANGE); }
    static void Advance(sim::Time t) { BoardClock.now += t; }
    bool Ready() { return (rng.Read(Rng::SR) & Rng::SR_DRDY) != 0; }
    std::vector<uint32_t> Draw(int n) {
        std::vector<uint32_t> v;
        for (int i = 0; i < n; i++) {
            Advance(Rng::kCyclesPerNumber * sim::PeriodOf(48'000'000));
            v.push_back(rng.Read(Rng::DR));
        }
        return v;
    }
};

TEST_F(RngTest, RegistersNeedTheUnitClock) {
    mcu.rcc.Write(Rcc::AHB2ENR, 0);
    rng.Write(Rng::CR, Rng::CR_RNGEN);
    Advance(sim::kMillisecond);
    EXPECT_EQ(rng.Read(Rng::SR), 0u);
    EXPECT_EQ(rng.Read(Rng::DR), 0u);
    mcu.rcc.Write(Rcc::AHB2ENR, Rng::AHB2ENR_RNGEN);
    EXPECT_EQ(rng.Read(Rng::CR), 0u) << "the write with the clock off was ignored";
}

TEST_F(RngTest, EachNumberTakesItsKernelCycles) {
    const sim::Time number = Rng::kCyclesPerNumber * sim::PeriodOf(48'000'000);
    rng.Write(Rng::CR, Rng::CR_RNGEN);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        Advance(number - 1);
        EXPECT_FALSE(Ready());
        EXPECT_EQ(rng.Read(Rng::DR), 0u) << "DR reads 0 while no number is ready";
        Advance(1);
        EXPECT_TRUE(Ready());
        EXPECT_NE(rng.Read(Rng::DR), 0u);
        EXPECT_FALSE(Ready()) << "reading DR takes the number";
    }
    // At 4 MHz the next number takes twelve times as long.
    SetMsiRange(6);
    rng.Write(Rng::CR, 0);
    rng.Write(Rng::CR, Rng::CR_RNGEN);
    Advance(12 * number - 1);
    EXPECT_FALSE(Ready());
    Advance(1);
    EXPECT_TRUE(Ready());
}

TEST_F(RngTest, TheSequenceFollowsTheSeed) {
    rng.Write(Rng::CR, Rng::CR_RNGEN);
    std::vector<uint32_t> first = Draw(8);
    rng.Seed(12345);
    std::vector<uint32_t> again = Draw(8);
    rng.Seed(54321);
    std::vector<uint32_t> other = Draw(8);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    for (int i = 1; i < 8; i++) EXPECT_NE(first[i], first[i - 1]);
    rng.Reset();  // a processor reset keeps the generator where it is
    rng.Write(Rng::CR, Rng::CR_RNGEN);
    EXPECT_NE(Draw(8), other);
}

TEST_F(RngTest, AKernelClockBelowHclkBy16IsAClockError) {
    mcu.rcc.Write(Rcc::CFGR, 1);  // HSI16 drives the core: 16 MHz
    SetMsiRange(0);               // the kernel clock: 100 kHz
    rng.Write(Rng::CR, Rng::CR_RNGEN);
    Advance(sim::kMillisecond);
    EXPECT_EQ(rng.Read(Rng::SR), Rng::SR_CECS | Rng::SR_CEIS);
    EXPECT_EQ(rng.Read(Rng::DR), 0u);
    // With detection off the slow clock still delivers, 42 cycles at 100 kHz a number.
    rng.Write(Rng::CR, Rng::CR_RNGEN | Rng::CR_CED);
    rng.Write(Rng::SR, 0);
    EXPECT_EQ(rng.Read(Rng::SR), Rng::SR_DRDY);
    rng.Read(Rng::DR);
    Advance(419 * sim::kMicrosecond);
    EXPECT_FALSE(Ready());
    Advance(sim::kMicrosecond);
    EXPECT_TRUE(Ready());
}

}  // namespace
