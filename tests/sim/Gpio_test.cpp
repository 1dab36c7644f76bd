// GPIO: the input register and the pin's net over every mode, output type, pull and
// outside drive; the latch across mode changes; the set/reset registers; a port whose
// clock is off; the reset state; outputs of alternate functions; the HAL pin calls.
#include "SignalSupport.h"

namespace {

using signaltest::SignalTest;
using sim::Drive;

class GpioTest : public SignalTest {
protected:
    // PA0 (pin 14) set up through its registers.
    static void SetPa0(uint32_t mode, bool openDrain, uint32_t pull, bool latch) {
        GPIOA->ODR = latch ? 1u : 0u;
        GPIOA->OTYPER = openDrain ? 1u : 0u;
        GPIOA->PUPDR = (GPIOA->PUPDR & ~3u) | pull;
        GPIOA->MODER = (GPIOA->MODER & ~3u) | mode;
    }
};

enum OutsideDrive { kNothing, kHigh, kLow, kVolts1, kVolts25 };
enum { kIn = 0, kOut = 1, kAlt = 2, kAnalog = 3 };
enum { kNoPull = 0, kUp = 1, kDown = 2 };

TEST_F(GpioTest, InputRegisterAndPinLevelFollowModeOutputTypePullAndOutsideDrive) {
    struct Case {
        const char *name;
        int mode;
        bool openDrain;
        int pull;
        bool latch;
        OutsideDrive outside;
        bool idr, net, shorted;
    } cases[] = {
        {"input, no pull, nothing: floats high", kIn, false, kNoPull, false, kNothing, true, true,
         false},
        {"input, pull-up", kIn, false, kUp, false, kNothing, true, true, false},
        {"input, pull-down", kIn, false, kDown, true, kNothing, false, false, false},
        {"input, pull-down, driven high", kIn, false, kDown, false, kHigh, true, true, false},
        {"input, pull-up, driven low", kIn, false, kUp, false, kLow, false, false, false},
        {"input, 1.0 V", kIn, false, kNoPull, false, kVolts1, false, false, false},
        {"input, 2.5 V over a pull-down", kIn, false, kDown, false, kVolts25, true, true, false},
        {"input ignores the latch", kIn, false, kDown, true, kNothing, false, false, false},
        {"push-pull high", kOut, false, kNoPull, true, kNothing, true, true, false},
        {"push-pull low", kOut, false, kNoPull, false, kNothing, false, false, false},
        {"push-pull low over its pull-up", kOut, false, kUp, false, kNothing, false, false, false},
        {"push-pull high over its pull-down", kOut, false, kDown, true, kNothing, true, true,
         false},
        {"push-pull high, held low outside: a short", kOut, false, kNoPull, true, kLow, false,
         false, true},
        {"push-pull low, driven high outside: a short", kOut, false, kNoPull, false, kHigh, false,
         false, true},
        {"push-pull high, driven high outside", kOut, false, kNoPull, true, kHigh, true, true,
         false},
        {"push-pull low against a source", kOut, false, kNoPull, false, kVolts25, false, false,
         true},
        {"open-drain released, nothing: floats high", kOut, true, kNoPull, true, kNothing, true,
         true, false},
        {"open-drain released, pull-down", kOut, true, kDown, true, kNothing, false, false, false},
        {"open-drain released, held low outside", kOut, true, kNoPull, true, kLow, false, false,
         false},
        {"open-drain low over its pull-up", kOut, true, kUp, false, kNothing, false, false, false},
        {"open-drain low, driven high outside: a short", kOut, true, kNoPull, false, kHigh, false,
         false, true},
        {"alternate, no peripheral output: the latch does not drive", kAlt, false, kDown, true,
         kNothing, false, false, false},
        {"alternate, pull-up, held low outside", kAlt, false, kUp, false, kLow, false, false,
         false},
        {"analog: input off and pull off", kAnalog, false, kDown, true, kNothing, false, true,
         false},
        {"analog, driven high outside", kAnalog, false, kNoPull, false, kHigh, false, true, false},
        {"analog, 2.5 V", kAnalog, false, kUp, false, kVolts25, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        outside_.clear();
        signaltest::ResetBoard();
        SetPa0(static_cast<uint32_t>(c.mode), c.openDrain, static_cast<uint32_t>(c.pull), c.latch);
        sim::Source &outside = Outside(14);
        if (c.outside == kHigh) outside.Set(Drive::High());
        if (c.outside == kLow) outside.Set(Drive::Low());
        if (c.outside == kVolts1) outside.Set(Drive::Volts(1.0));
        if (c.outside == kVolts25) outside.Set(Drive::Volts(2.5));
        EXPECT_EQ((GPIOA->IDR & 1u) != 0, c.idr);
        EXPECT_EQ(Pin(14).Level(), c.net);
        EXPECT_EQ(Pin(14).Contended(), c.shorted);
        EXPECT_EQ(sim::Violations().All().size(), c.shorted ? 1u : 0u);
        EXPECT_EQ((GPIOA->ODR & 1u) != 0, c.latch);
    }
    // In analog mode the pulls are off too: the pin floats whichever is selected.
    for (uint32_t pull : {kUp, kDown}) {
        SCOPED_TRACE(pull);
        outside_.clear();
        signaltest::ResetBoard();
        SetPa0(kAnalog, false, pull, false);
        EXPECT_TRUE(Pin(14).Floating());
    }
}

TEST_F(GpioTest, ChangingTheModeNeverChangesTheLatch) {
    GPIO_InitTypeDef off = {GPIO_PIN_5, GPIO_MODE_ANALOG, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW, 0};
    GPIO_InitTypeDef out = {GPIO_PIN_5, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH, 0};
    GPIO_InitTypeDef in = {GPIO_PIN_5, GPIO_MODE_INPUT, GPIO_PULLDOWN, GPIO_SPEED_FREQ_HIGH, 0};
    HAL_GPIO_Init(GPIOB, &off);  // PB5, pin 57
    GPIOB->BSRR = GPIO_PIN_5;    // latch high while the pin is off
    EXPECT_TRUE(Pin(57).Floating());
    HAL_GPIO_Init(GPIOB, &out);
    EXPECT_TRUE(Pin(57).Level());  // high at once
    EXPECT_FALSE(Pin(57).Floating());
    HAL_GPIO_Init(GPIOB, &in);
    EXPECT_FALSE(Pin(57).Level());  // the pull-down alone
    EXPECT_EQ(GPIOB->ODR & GPIO_PIN_5, GPIO_PIN_5);
    HAL_GPIO_DeInit(GPIOB, GPIO_PIN_5);
    EXPECT_EQ(GPIOB->ODR & GPIO_PIN_5, GPIO_PIN_5);
    HAL_GPIO_Init(GPIOB, &out);
    EXPECT_TRUE(Pin(57).Level());
    GPIOB->BRR = GPIO_PIN_5;
    EXPECT_FALSE(Pin(57).Level());
}

TEST_F(GpioTest, SetResetAndToggleWriteTheLatch) {
    GPIOC->MODER = 0x55555555u;  // port C all push-pull outputs
    GPIOC->ODR = 0x00F0u;
    GPIOC->BSRR = 0x000Fu | (0x0030u << 16);
    EXPECT_EQ(GPIOC->ODR, 0x00CFu);
    GPIOC->BSRR = 0x0100u | (0x0100u << 16);  // set and reset together: set wins
    EXPECT_EQ(GPIOC->ODR, 0x01CFu);
    GPIOC->BRR = 0x0003u;
    EXPECT_EQ(GPIOC->ODR, 0x01CCu);
    GPIOC->ODR ^= 0x0104u;  // a toggle is a read and a write of ODR
    EXPECT_EQ(GPIOC->ODR, 0x00C8u);
    EXPECT_EQ(GPIOC->BSRR, 0u);  // write-only registers read 0
    // Bits 3, 6 and 7: PC3 pin 11, PC6 pin 37, PC7 pin 38; PC8 pin 39 and PC0 pin 8 low.
    EXPECT_TRUE(Pin(11).Level() && Pin(37).Level() && Pin(38).Level());
    EXPECT_FALSE(Pin(39).Level() || Pin(8).Level());
    EXPECT_EQ(GPIOC->IDR & 0xFFFFu, 0x00C8u);
}

TEST_F(GpioTest, APortWithoutItsClockKeepsDrivingButIgnoresItsRegisters) {
    Configure(GPIOB, GPIO_PIN_6, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);  // pin 58
    GPIOB->BSRR = GPIO_PIN_6;
    __HAL_RCC_GPIOB_CLK_DISABLE();
    GPIOB->BRR = GPIO_PIN_6;
    GPIOB->MODER = 0xFFFFFFFFu;
    EXPECT_TRUE(Pin(58).Level());
    EXPECT_EQ(GPIOB->IDR, 0u);
    EXPECT_EQ(GPIOB->MODER, 0u);
    EXPECT_EQ(GPIOB->ODR, 0u);
    __HAL_RCC_GPIOB_CLK_ENABLE();
    EXPECT_EQ(GPIOB->ODR & GPIO_PIN_6, GPIO_PIN_6);
    EXPECT_EQ(GPIOB->IDR & GPIO_PIN_6, GPIO_PIN_6);
}

TEST_F(GpioTest, AfterResetOnlyTheDebugPinsAreOutOfAnalogMode) {
    // JTDI (PA15, pin 50) and NJTRST (PB4, pin 56) pulled up, SWCLK (PA14, pin 49) down.
    EXPECT_TRUE(Pin(50).Level() && !Pin(50).Floating());
    EXPECT_TRUE(Pin(56).Level() && !Pin(56).Floating());
    EXPECT_FALSE(Pin(49).Level());
    EXPECT_TRUE(Pin(14).Floating());
    EXPECT_EQ(GPIOA->IDR, 0x8000u | 0x2000u);  // PA13 (SWDIO) pulled up too; the rest analog
    EXPECT_EQ(GPIOB->IDR, 0x0018u);            // JTDO (PB3) has no pull: it floats high
    EXPECT_EQ(GPIOC->IDR, 0u);
    // A reset releases what the chip drove.
    Configure(GPIOC, GPIO_PIN_0, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
    EXPECT_FALSE(Pin(8).Floating());
    sim::TheMcu().ResetChip();
    EXPECT_TRUE(Pin(8).Floating());
}

TEST_F(GpioTest, APeripheralDrivesAPinInItsAlternateFunctionOnly) {
    sim::Gpio &port = sim::TheMcu().gpioA;
    port.SetAlternateOutput(9, 7, 0);  // USART1 TX (AF7) on PA9, pin 42, low
    Configure(GPIOA, GPIO_PIN_9, GPIO_MODE_AF_PP, GPIO_PULLUP);
    GPIOA->AFR[1] = 1u << 4;  // AF1 (a timer) selected instead
    EXPECT_TRUE(Pin(42).Level());
    GPIOA->AFR[1] = 7u << 4;
    EXPECT_FALSE(Pin(42).Level());
    port.SetAlternateOutput(9, 7, 1);
    EXPECT_TRUE(Pin(42).Level() && !Pin(42).Floating());
    GPIOA->OTYPER = GPIO_PIN_9;  // open-drain: a high releases the pin to its pull
    Outside(42).Set(Drive::Low());
    EXPECT_FALSE(Pin(42).Level());
    EXPECT_FALSE(Pin(42).Contended());
    port.SetAlternateOutput(9, 7, -1);
}

TEST_F(GpioTest, HalCallsWorkThroughTheRegisters) {
    Configure(GPIOH, GPIO_PIN_1, GPIO_MODE_OUTPUT_OD, GPIO_PULLUP);  // PH1, pin 6
    HAL_GPIO_WritePin(GPIOH, GPIO_PIN_1, GPIO_PIN_RESET);
    EXPECT_FALSE(Pin(6).Level());
    EXPECT_EQ(HAL_GPIO_ReadPin(GPIOH, GPIO_PIN_1), GPIO_PIN_RESET);
    HAL_GPIO_WritePin(GPIOH, GPIO_PIN_1, GPIO_PIN_SET);
    EXPECT_EQ(HAL_GPIO_ReadPin(GPIOH, GPIO_PIN_1), GPIO_PIN_SET);
    Outside(6).Set(Drive::Low());  // another open-drain device pulls the line low
    EXPECT_EQ(HAL_GPIO_ReadPin(GPIOH, GPIO_PIN_1), GPIO_PIN_RESET);
    EXPECT_EQ(GPIOH->OTYPER & GPIO_PIN_1, GPIO_PIN_1);
    EXPECT_EQ((GPIOH->PUPDR >> 2) & 3u, GPIO_PULLUP);
    HAL_GPIO_DeInit(GPIOH, GPIO_PIN_1);
    EXPECT_EQ((GPIOH->MODER >> 2) & 3u, 3u);
    EXPECT_EQ(HAL_GPIO_ReadPin(GPIOH, GPIO_PIN_1), GPIO_PIN_RESET);  // analog: input off
}

TEST_F(GpioTest, AFloatingInputReadIsReportedOnlyWhenAskedFor) {
    Configure(GPIOC, GPIO_PIN_2, GPIO_MODE_INPUT, GPIO_NOPULL);  // pin 10
    (void)HAL_GPIO_ReadPin(GPIOC, GPIO_PIN_2);
    EXPECT_TRUE(sim::Violations().All().empty());
    sim::TheMcu().profile.reportFloatingReads = true;
    EXPECT_EQ(HAL_GPIO_ReadPin(GPIOC, GPIO_PIN_2), GPIO_PIN_SET);
    ASSERT_EQ(sim::Violations().All().size(), 1u);
    EXPECT_EQ(sim::Violations().All()[0].what,
              "pin 10 (PC2): an input read while nothing drives it");
}

}  // namespace
