// Shared pieces of the pin, EXTI, ADC and DAC tests: the board at its reset state with
// the clocks the firmware turns on, a pin driven from outside, and moving time on.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "Mcu.h"
#include "stm32l4xx_hal.h"

namespace signaltest {

// The chip as after a reset, nothing scheduled, no violations on record, the GPIO ports
// (and SYSCFG) clocked.
inline void ResetBoard() {
    sim::Mcu &mcu = sim::TheMcu();
    mcu.sched.Clear();
    mcu.profile = sim::Profile();
    mcu.ResetChip();
    sim::Violations().Clear();
    sim::Violations().quiet = true;
    __HAL_RCC_GPIOA_CLK_ENABLE();
    __HAL_RCC_GPIOB_CLK_ENABLE();
    __HAL_RCC_GPIOC_CLK_ENABLE();
    __HAL_RCC_GPIOD_CLK_ENABLE();
    __HAL_RCC_GPIOH_CLK_ENABLE();
    __HAL_RCC_SYSCFG_CLK_ENABLE();
}

class SignalTest : public ::testing::Test {
protected:
    void SetUp() override { ResetBoard(); }
    void TearDown() override { outside_.clear(); }

    static sim::Net &Pin(int pin) { return sim::TheMcu().nets[pin]; }
    // The test's own driver on a pin, from outside the chip (one per pin, kept until the
    // test ends).
    sim::Source &Outside(int pin) {
        std::unique_ptr<sim::Source> &source = outside_[pin];
        if (!source) source = std::make_unique<sim::Source>(Pin(pin), "the test");
        return *source;
    }
    void Configure(GPIO_TypeDef *port, uint32_t pins, uint32_t mode, uint32_t pull) {
        GPIO_InitTypeDef init = {pins, mode, pull, GPIO_SPEED_FREQ_VERY_HIGH, 0};
        HAL_GPIO_Init(port, &init);
    }
    // Runs scheduled events until virtual time reaches `until`.
    static void RunUntil(sim::Time until) {
        sim::Mcu &mcu = sim::TheMcu();
        while (mcu.sched.NextTime() <= until) mcu.AdvanceToNextEvent();
        if (BoardClock.now < until) BoardClock.now = until;
    }

    std::map<int, std::unique_ptr<sim::Source>> outside_;
};

}  // namespace signaltest
