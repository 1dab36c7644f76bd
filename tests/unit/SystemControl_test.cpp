// System control on the virtual board: the device name follows the chip's identity, and a
// sleep leaves the clock and every setting derived from it as CPU set them.
#include <gtest/gtest.h>

#include "FirmwareTest.h"
#include "VQ_Misc.h"
#include "main.h"
#include "system_stm32l4xx.h"

namespace {

class SystemControlTest : public FirmwareTest {
protected:
    void TearDown() override {
        DeviceId = sim::TheMcu().profile.deviceId;
        Run("CPU 48");
        FirmwareTest::TearDown();
    }
};

TEST_F(SystemControlTest, TheDeviceNameFollowsTheChipIdentity) {
    struct Case {
        uint32_t id;
        const char *name;
    } cases[] = {
        {0x435, "Solvane L4 - 64 pin"},  // 64 pins from the package word
        {0x415, "Solvane L476 - 64 pin"},
        {0x461, "Solvane L496 - 64 pin"},
        {0x462, "Solvane L4 - 64 pin"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        DeviceId = c.id;
        EXPECT_EQ(Run("PRINT VQ.Device$"), std::string(c.name) + "\r\n");
    }
}

TEST_F(SystemControlTest, SleepLeavesTheClockAsCpuSetIt) {
    for (int mhz : {80, 48, 16, 2}) {
        SCOPED_TRACE(mhz);
        Run("CPU " + std::to_string(mhz) + ": CPU SLEEP 0.01");
        EXPECT_EQ(SystemCoreClock, static_cast<uint32_t>(mhz) * 1000000u);
        EXPECT_EQ(PeripheralBusSpeed, SystemCoreClock);
        EXPECT_EQ(sim::TheMcu().CoreHz(), SystemCoreClock) << "the board's clock is the one programmed";
        EXPECT_EQ(CPUspeed, mhz);
    }
}

}  // namespace
