// EXTI: edges on the pins SYSCFG selects set pending bits by the trigger selection, the
// NVIC lines follow pending and unmasked bits, and the HAL's handler clears them and
// calls the firmware.
#include <vector>

#include "SignalSupport.h"

namespace {

// Pin masks in the order the HAL reported them. The vector outlives a single test, so SetUp
// empties it.
std::vector<uint16_t> callbacks;

}  // namespace

// The firmware's callback, recorded.
void HAL_GPIO_EXTI_Callback(uint16_t pin) {
    // This definition replaces the weak, empty one in FirmwareStandIns.cpp;
    // HAL_GPIO_EXTI_IRQHandler calls it after clearing the line's pending bit.
    callbacks.push_back(pin);
}

namespace {

using signaltest::SignalTest;
using sim::Drive;

class ExtiTest : public SignalTest {
protected:
    void SetUp() override {
        SignalTest::SetUp();
        callbacks.clear();
    }
};

TEST_F(ExtiTest, SelectedEdgesSetThePendingBitAndTheLineOfTheVector) {
    // The mask serves twice: pin n of a port feeds EXTI line n, so it is both the GPIO pin and the
    // bit expected in PR1. The pin field is the package pin that the outside source drives.
    struct Case {
        const char *name;
        GPIO_TypeDef *port;
        uint16_t mask;
        int pin;
        IRQn_Type irq;
        uint32_t mode;
        bool onRise, onFall;
    } cases[] = {
        {"PA0 rising", GPIOA, GPIO_PIN_0, 14, EXTI0_IRQn, GPIO_MODE_IT_RISING, true, false},
        {"PA0 falling", GPIOA, GPIO_PIN_0, 14, EXTI0_IRQn, GPIO_MODE_IT_FALLING, false, true},
        {"PA0 both", GPIOA, GPIO_PIN_0, 14, EXTI0_IRQn, GPIO_MODE_IT_RISING_FALLING, true, true},
        {"PB1 rising", GPIOB, GPIO_PIN_1, 27, EXTI1_IRQn, GPIO_MODE_IT_RISING, true, false},
        {"PC2 falling", GPIOC, GPIO_PIN_2, 10, EXTI2_IRQn, GPIO_MODE_IT_FALLING, false, true},
        {"PB6 both, a shared vector", GPIOB, GPIO_PIN_6, 58, EXTI9_5_IRQn,
         GPIO_MODE_IT_RISING_FALLING, true, true},
        {"PA12 rising, lines 10 to 15", GPIOA, GPIO_PIN_12, 45, EXTI15_10_IRQn, GPIO_MODE_IT_RISING,
         true, false},
        {"PC13 falling", GPIOC, GPIO_PIN_13, 2, EXTI15_10_IRQn, GPIO_MODE_IT_FALLING, false, true},
    };
    sim::Nvic &nvic = sim::TheMcu().nvic;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's source before the reset; several cases reuse pin 14, and an
        // old drive would otherwise still hold it.
        outside_.clear();
        signaltest::ResetBoard();
        // The pull-down gives a known low level, so driving the pin high is a real rising edge.
        // Without a pull the input would float high and show no edge.
        Configure(c.port, c.mask, c.mode, GPIO_PULLDOWN);
        EXPECT_EQ(EXTI->PR1, 0u);
        Outside(c.pin).Set(Drive::High());
        EXPECT_EQ(EXTI->PR1, c.onRise ? c.mask : 0u);
        EXPECT_EQ(nvic.Pending(c.irq), c.onRise);
        EXTI->PR1 = c.mask;  // write 1 to clear
        // The NVIC latches its own pending bit, so clearing PR1 does not withdraw it. Left set, it
        // would spoil the check after the falling edge.
        nvic.ClearPending(c.irq);
        EXPECT_EQ(EXTI->PR1, 0u);
        Outside(c.pin).Set(Drive::Low());
        EXPECT_EQ(EXTI->PR1, c.onFall ? c.mask : 0u);
        EXPECT_EQ(nvic.Pending(c.irq), c.onFall);
        Outside(c.pin).Set(Drive::Low());  // no edge, nothing new
        EXTI->PR1 = 0xFFFFu;
        nvic.ClearPending(c.irq);
        // 0.2 V is still a low level, so moving there from a driven low is no edge even when both
        // triggers are selected.
        Outside(c.pin).Set(Drive::Volts(0.2));
        EXPECT_EQ(EXTI->PR1, 0u);
    }
}

TEST_F(ExtiTest, OnlyThePortSelectedForALineReachesIt) {
    Configure(GPIOB, GPIO_PIN_1, GPIO_MODE_IT_RISING, GPIO_PULLDOWN);  // line 1 from port B
    Configure(GPIOA, GPIO_PIN_1, GPIO_MODE_INPUT, GPIO_PULLDOWN);      // PA1, pin 15
    EXPECT_EQ((SYSCFG->EXTICR[0] >> 4) & 0xFu, 1u);
    sim::Source pa1(Pin(15), "generator");
    // PA1 has the same line number as PB1 and does rise here, but the line's selector points at
    // port B.
    pa1.Set(Drive::High());
    EXPECT_EQ(EXTI->PR1, 0u);
    Outside(27).Set(Drive::High());
    EXPECT_EQ(EXTI->PR1, GPIO_PIN_1);
}

TEST_F(ExtiTest, AMaskedLineStaysPendingAndInterruptsWhenUnmasked) {
    Configure(GPIOA, GPIO_PIN_0, GPIO_MODE_IT_RISING, GPIO_PULLDOWN);
    // The mask stands between PR1 and the NVIC, not between the pin and PR1, so the edge below is
    // still recorded.
    EXTI->IMR1 = EXTI->IMR1 & ~1u;
    Outside(14).Set(Drive::High());
    EXPECT_EQ(EXTI->PR1, 1u);
    EXPECT_FALSE(sim::TheMcu().nvic.Pending(EXTI0_IRQn));
    // No new edge is needed: the bit already waiting in PR1 raises the interrupt as soon as the
    // line is unmasked.
    EXTI->IMR1 = EXTI->IMR1 | 1u;
    EXPECT_TRUE(sim::TheMcu().nvic.Pending(EXTI0_IRQn));
}

TEST_F(ExtiTest, AnAnalogPinSendsNoEdges) {
    Configure(GPIOA, GPIO_PIN_0, GPIO_MODE_IT_RISING_FALLING, GPIO_NOPULL);  // floating high
    // The pin read 1 before, so this drop to 0 counts as a falling edge and sets the pending bit
    // without a change of voltage outside.
    GPIOA->MODER = GPIOA->MODER | 3u;  // analog: the input buffer's output falls to 0
    EXPECT_EQ(EXTI->PR1, 1u);
    EXTI->PR1 = 1u;
    Outside(14).Set(Drive::Low());
    Outside(14).Set(Drive::High());
    EXPECT_EQ(EXTI->PR1, 0u);
}

TEST_F(ExtiTest, TheHandlerClearsThePendingBitAndCallsTheFirmwareOncePerEdge) {
    sim::Mcu &mcu = sim::TheMcu();
    mcu.nvic.SetVector(EXTI15_10_IRQn, [] { HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_12); });
    Configure(GPIOA, GPIO_PIN_12, GPIO_MODE_IT_RISING, GPIO_PULLDOWN);  // pin 45
    HAL_NVIC_SetPriority(EXTI15_10_IRQn, 2, 0);
    // Without this the line would stay pending in the NVIC and the vector would not run.
    HAL_NVIC_EnableIRQ(EXTI15_10_IRQn);
    sim::Time t0 = sim::Now();
    Outside(45).Square(1000);  // rising edges at 0, 1 and 2 ms
    // Stops a quarter period after the third rising edge, well away from the next one at 3 ms.
    RunUntil(t0 + 2 * sim::kMillisecond + sim::kMillisecond / 4);
    mcu.Serve();  // the last edge is taken at the next safe point
    EXPECT_EQ(callbacks, std::vector<uint16_t>({GPIO_PIN_12, GPIO_PIN_12, GPIO_PIN_12}));
    EXPECT_EQ(EXTI->PR1, 0u);
    EXPECT_FALSE(mcu.nvic.Pending(EXTI15_10_IRQn));
    // Edges that come while the interrupt cannot run collapse into one.
    __disable_irq();
    // Rising edges at 3, 4 and 5 ms set the same pending bit, so enabling interrupts again brings
    // one more call: 3 + 1 = 4.
    RunUntil(t0 + 5 * sim::kMillisecond + sim::kMillisecond / 4);
    __enable_irq();
    EXPECT_EQ(callbacks.size(), 4u);
}

TEST_F(ExtiTest, TheRtcWakeUpLineAndSoftwareRequests) {
    sim::Mcu &mcu = sim::TheMcu();
    mcu.exti.RaiseLine(20);  // no trigger selected yet
    EXPECT_EQ(EXTI->PR1, 0u);
    EXTI->RTSR1 = 1u << 20;
    EXTI->IMR1 = EXTI->IMR1 | 1u << 20;
    mcu.exti.RaiseLine(20);
    EXPECT_EQ(EXTI->PR1, 1u << 20);
    EXPECT_TRUE(mcu.nvic.Pending(RTC_WKUP_IRQn));
    EXTI->PR1 = 0xFFFFFFFFu;  // the wake-up handler clears every line
    EXPECT_EQ(EXTI->PR1, 0u);
    EXTI->IMR1 = EXTI->IMR1 | 1u << 3;
    EXTI->SWIER1 = 1u << 3;
    EXPECT_EQ(EXTI->PR1, 1u << 3);
    EXPECT_TRUE(mcu.nvic.Pending(EXTI3_IRQn));
    EXPECT_EQ(EXTI->SWIER1, 1u << 3);
    // Clearing the pending bit also clears the request in SWIER1, which stays set until then.
    EXTI->PR1 = 1u << 3;
    EXPECT_EQ(EXTI->SWIER1, 0u);
}

TEST_F(ExtiTest, DeInitReleasesTheLine) {
    Configure(GPIOB, GPIO_PIN_1, GPIO_MODE_IT_RISING, GPIO_PULLDOWN);
    EXPECT_EQ(EXTI->IMR1 & GPIO_PIN_1, GPIO_PIN_1);
    HAL_GPIO_DeInit(GPIOB, GPIO_PIN_1);
    EXPECT_EQ(EXTI->IMR1 & GPIO_PIN_1, 0u);
    EXPECT_EQ(EXTI->RTSR1 & GPIO_PIN_1, 0u);
    EXPECT_EQ(SYSCFG->EXTICR[0], 0u);
    Outside(27).Set(Drive::High());
    EXPECT_EQ(EXTI->PR1, 0u);
}

}  // namespace
