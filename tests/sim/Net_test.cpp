// Nets: how drives resolve to a level and a voltage, who hears changes and when, drivers
// that fight, signal sources in virtual time, and the package's pin map.
#include <vector>

#include "SignalSupport.h"

namespace {

using signaltest::SignalTest;
using sim::Drive;

class NetTest : public SignalTest {};

TEST_F(NetTest, ResolvesEachCombinationOfDrives) {
    // Pulls that oppose each other form a divider: 4700 ohms up and 40000 down give 3.3 * 40000 /
    // 44700, about 2.95 V, which reads high; swapped, about 0.35 V, which reads low. Only strong
    // drives that disagree count as contended; a pull that is overruled does not.
    struct Case {
        const char *name;
        std::vector<Drive> drives;
        bool level;
        double volts;
        bool floating, contended;
    } cases[] = {
        {"nothing: floats high", {}, true, 3.3, true, false},
        {"pull-up", {Drive::PullUp()}, true, 3.3, false, false},
        {"pull-down", {Drive::PullDown()}, false, 0, false, false},
        {"push-pull high", {Drive::High()}, true, 3.3, false, false},
        {"push-pull low", {Drive::Low()}, false, 0, false, false},
        {"open-drain low over a pull-up",
         {Drive::OpenDrainLow(), Drive::PullUp(4700)},
         false,
         0,
         false,
         false},
        {"high over a pull-down", {Drive::High(), Drive::PullDown()}, true, 3.3, false, false},
        {"strong pull-up beats weak pull-down",
         {Drive::PullUp(4700), Drive::PullDown(40000)},
         true,
         3.3 * 40000 / 44700,
         false,
         false},
        {"weak pull-up loses to strong pull-down",
         {Drive::PullUp(40000), Drive::PullDown(4700)},
         false,
         3.3 * 4700 / 44700,
         false,
         false},
        {"equal pulls sit at half the supply, which reads low",
         {Drive::PullUp(), Drive::PullDown()},
         false,
         1.65,
         false,
         false},
        {"1.0 V reads low", {Drive::Volts(1.0)}, false, 1.0, false, false},
        {"2.0 V reads high", {Drive::Volts(2.0)}, true, 2.0, false, false},
        {"a source beats a pull",
         {Drive::Volts(2.0), Drive::PullDown(4700)},
         true,
         2.0,
         false,
         false},
        {"high against low: low wins, a short",
         {Drive::High(), Drive::Low()},
         false,
         0,
         false,
         true},
        {"high against open-drain low: a short",
         {Drive::High(), Drive::OpenDrainLow()},
         false,
         0,
         false,
         true},
        {"a source against a high output: a short",
         {Drive::Volts(1.0), Drive::High()},
         true,
         3.3,
         false,
         true},
        {"two sources that disagree",
         {Drive::Volts(1.0), Drive::Volts(2.0)},
         false,
         1.0,
         false,
         true},
        {"two sources that agree",
         {Drive::Volts(1.0), Drive::Volts(1.0)},
         false,
         1.0,
         false,
         false},
        {"two highs agree", {Drive::High(), Drive::High()}, true, 3.3, false, false},
        {"open-drain lows share a bus",
         {Drive::OpenDrainLow(), Drive::OpenDrainLow(), Drive::Low()},
         false,
         0,
         false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::Net net;
        // Each drive gets a driver of its own, even though all carry the same name; one driver set
        // repeatedly would keep just its last drive.
        for (const Drive &d : c.drives) net.Set(net.AddDriver("part"), d);
        EXPECT_EQ(net.Level(), c.level);
        EXPECT_NEAR(net.Volts(), c.volts, 1e-9);
        EXPECT_EQ(net.Floating(), c.floating);
        EXPECT_EQ(net.Contended(), c.contended);
    }
}

// Ends the first half with a driver that is present but drives nothing, so the low level comes
// from the profile's floating setting and not from the pull-down set just before.
TEST_F(NetTest, FloatingLevelAndSupplyComeFromTheProfile) {
    sim::Net net;
    int pull = net.AddDriver("pull");
    sim::TheMcu().profile.floatingReadsHigh = false;
    sim::TheMcu().profile.vdda = 3.0;
    net.Set(pull, Drive::PullDown());
    net.Set(pull, Drive::None());
    EXPECT_FALSE(net.Level());
    EXPECT_DOUBLE_EQ(net.Volts(), 0);
    net.Set(pull, Drive::PullUp());
    EXPECT_DOUBLE_EQ(net.Volts(), 3.0);
}

// The time passed to Set() is the one the listener must get. Only a change of level counts: the
// pull-up at 100 and the other kind of low at 300 are silent, while removing the driver at 600
// lets the pull-up raise the net and is heard.
TEST_F(NetTest, ListenersHearEachChangeOfLevelWithItsTime) {
    sim::Net net;
    std::vector<std::pair<bool, sim::Time>> heard;
    int id = net.Listen([&](bool level, sim::Time at) { heard.push_back({level, at}); });
    int pull = net.AddDriver("pull"), out = net.AddDriver("output");
    net.Set(pull, Drive::PullUp(), 100);  // floating high to pulled high: no change
    net.Set(out, Drive::Low(), 200);
    net.Set(out, Drive::OpenDrainLow(), 300);  // still low
    net.Set(out, Drive::None(), 400);
    net.Set(out, Drive::Volts(0.5), 500);
    net.RemoveDriver(out, 600);
    net.Unlisten(id);
    // This does change the level, but after Unlisten(), so no fifth entry may appear.
    net.Set(pull, Drive::PullDown(), 700);
    std::vector<std::pair<bool, sim::Time>> want = {
        {false, 200}, {true, 400}, {false, 500}, {true, 600}};
    EXPECT_EQ(heard, want);
}

// The short that starts at 2000 goes on through the change of drive at 3000 and ends at 4000, when
// one side lets go. The source set at 5000 starts another, so two records are due and not three.
TEST_F(NetTest, AShortIsRecordedOnceEachTimeItStarts) {
    sim::Net net;
    net.SetName("pin 14 (PA0)");
    int a = net.AddDriver("PA0"), b = net.AddDriver("the test");
    net.Set(a, Drive::High(), 1000);
    net.Set(b, Drive::Low(), 2000);
    net.Set(b, Drive::OpenDrainLow(), 3000);  // the same short goes on
    net.Set(b, Drive::None(), 4000);
    net.Set(b, Drive::Volts(1.0), 5000);
    // The list is shared by the whole simulation, so the exact count holds only if it was empty
    // when the test began.
    const auto &all = sim::Violations().All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].at, 2000u);
    EXPECT_EQ(all[0].what,
              "pin 14 (PA0): a high drive against a low drive (PA0 high, the test low)");
    EXPECT_EQ(all[1].at, 5000u);
    EXPECT_NE(all[1].what.find("a voltage source against a digital output"), std::string::npos);
}

TEST_F(NetTest, SquareWaveEdgesFallOnExactHalfPeriods) {
    sim::Net net;
    net.Set(net.AddDriver("pull"), Drive::PullDown());
    std::vector<std::pair<bool, sim::Time>> heard;
    net.Listen([&](bool level, sim::Time at) { heard.push_back({level, at}); });
    sim::Time t0 = sim::Now();
    sim::Source source(net, "generator");
    // Rounding the half-period to 166667 ns would put the sixth edge after the start at 1000002
    // ns, past the end of the run, so each edge has to fall on an exact multiple.
    source.Square(3000);  // a half-period of 1/6000 s, not a whole number of nanoseconds
    RunUntil(t0 + sim::kMillisecond);
    // A frequency of 0 stops the wave and releases the net. The edge at 1 ms has just driven it
    // high, so the pull-down takes it low at that same instant, which is the eighth change heard.
    source.Square(0);
    ASSERT_EQ(heard.size(), 8u);  // edges at 0, 1/6, ... 6/6 ms, then the release
    sim::Time half = sim::kSecond / 6000;
    for (size_t k = 0; k <= 6; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(heard[k].first, k % 2 == 0);
        EXPECT_EQ(heard[k].second, t0 + k * half);
    }
    EXPECT_EQ(heard[7], std::make_pair(false, t0 + sim::kMillisecond));  // released: pulled down
    // Stopping the wave must also withdraw its next edge from the scheduler.
    EXPECT_EQ(sim::TheMcu().sched.NextTime(), sim::kNever);
}

TEST_F(NetTest, ASourceLetsGoOfItsPinWhenDestroyed) {
    sim::Net net;
    net.Set(net.AddDriver("pull"), Drive::PullUp());
    {
        sim::Source source(net, "jumper");
        source.Set(Drive::Low());
        EXPECT_FALSE(net.Level());
        // Leaves a future edge scheduled when the source goes out of scope. The destructor has to
        // cancel it as well as release the net, or the edge would come due for an object that no
        // longer exists.
        source.Square(50);
    }
    EXPECT_TRUE(net.Level());
    EXPECT_EQ(sim::TheMcu().sched.NextTime(), sim::kNever);
}

// Ports are numbered from A as 0, so {14, 0, 0} is PA0 on pin 14 and {54, 3, 2} is PD2 on pin 54.
// Both directions of the mapping are checked.
TEST(Package, MapsEachPhysicalPinToItsPortBit) {
    struct Case {
        int pin, port, bit;
    } cases[] = {{2, 2, 13}, {5, 7, 0},  {6, 7, 1},   {8, 2, 0},   {14, 0, 0},
                 {20, 0, 4}, {27, 1, 1}, {29, 1, 10}, {45, 0, 12}, {50, 0, 15},
                 {54, 3, 2}, {55, 1, 3}, {62, 1, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pin);
        // No port or bit is -1, so a result that was not written can't pass for a right one.
        int port = -1, bit = -1;
        ASSERT_TRUE(sim::PackagePortBit(c.pin, &port, &bit));
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(bit, c.bit);
        EXPECT_EQ(sim::PackagePin(c.port, c.bit), c.pin);
    }
    // Goes through all 64 pins and maps each bonded one back, which would also show two pins
    // claiming the same port bit.
    int bonded = 0;
    for (int pin = 1; pin <= 64; pin++) {
        int port, bit;
        if (!sim::PackagePortBit(pin, &port, &bit)) continue;
        bonded++;
        EXPECT_EQ(sim::PackagePin(port, bit), pin) << pin;
    }
    EXPECT_EQ(bonded, 51);  // 64 less VBAT, NRST, VSSA, VDDA, BOOT0, four VSS and four VDD
    // These 13 pins and the 51 counted above make up the 64, so no pin is left unchecked.
    for (int pin : {1, 7, 12, 13, 18, 19, 31, 32, 47, 48, 60, 63, 64}) {
        int port, bit;
        EXPECT_FALSE(sim::PackagePortBit(pin, &port, &bit)) << pin;
    }
    // Pins count from 1, which leaves 0 free to mean that the port bit has no pin.
    EXPECT_EQ(sim::PackagePin(3, 0), 0);  // PD0: not in this package
    EXPECT_EQ(sim::PackagePin(4, 2), 0);  // port E
}

}  // namespace
