// Shared pieces of the SPI and flash chip tests: the board at 48 MHz with the bus clocks the
// firmware sets, the SPI pins in their alternate functions, a device that records what it
// hears, and moving virtual time on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Mcu.h"
#include "stm32l4xx_hal.h"

namespace spitest {

// MSI range `msiRange` as the system clock, APB1 and APB2 divided by `apb1` and `apb2`.
inline void SetClocks(uint32_t msiRange, uint32_t apb1, uint32_t apb2) {
    auto ppre = [](uint32_t div) -> uint32_t {
        return div == 1 ? 0 : div == 2 ? 4 : div == 4 ? 5 : div == 8 ? 6 : 7;
    };
    RCC->CR = 1u | (1u << 3) | (msiRange << 4);  // MSI on, range from CR
    RCC->CFGR = ppre(apb1) << 8 | ppre(apb2) << 11;
}

inline void SetAlternate(GPIO_TypeDef *port, uint32_t pins, uint32_t af) {
    GPIO_InitTypeDef init = {pins, GPIO_MODE_AF_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_VERY_HIGH, af};
    HAL_GPIO_Init(port, &init);
}

// Every SPI unit clocked, its pins set up as the firmware's MSP does, PA15 (pin 50) an output
// driven high.
inline void PowerOnBoard() {
    sim::TheMcu().ResetChip();
    SetClocks(11, 2, 4);
    __HAL_RCC_GPIOA_CLK_ENABLE();
    __HAL_RCC_GPIOB_CLK_ENABLE();
    __HAL_RCC_GPIOC_CLK_ENABLE();
    __HAL_RCC_SPI1_CLK_ENABLE();
    __HAL_RCC_SPI2_CLK_ENABLE();
    __HAL_RCC_SPI3_CLK_ENABLE();
    SetAlternate(GPIOA, GPIO_PIN_6 | GPIO_PIN_7, GPIO_AF5_SPI1);
    SetAlternate(GPIOB, GPIO_PIN_3, GPIO_AF5_SPI1);
    SetAlternate(GPIOB, GPIO_PIN_13 | GPIO_PIN_14 | GPIO_PIN_15, GPIO_AF5_SPI2);
    SetAlternate(GPIOC, GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_12, GPIO_AF6_SPI3);
    HAL_GPIO_WritePin(GPIOA, GPIO_PIN_15, GPIO_PIN_SET);
    GPIO_InitTypeDef cs = {GPIO_PIN_15, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH, 0};
    HAL_GPIO_Init(GPIOA, &cs);
}

// Lets `span` of virtual time pass, running what falls due.
inline void Advance(sim::Time span) {
    sim::Mcu &mcu = sim::TheMcu();
    sim::Time end = sim::Now() + span;
    while (mcu.sched.NextTime() <= end) mcu.AdvanceToNextEvent();
    BoardClock.now = end;
}

// A device that records what it hears and answers each frame with `reply` (or, when
// `echo` is set, with the frame it received inverted).
struct Recorder : sim::SpiDevice {
    std::vector<uint16_t> frames;
    std::vector<sim::SpiFormat> formats;
    std::vector<std::string> events;
    uint16_t reply = 0;
    bool echo = true;

    void Select(bool active) override { events.push_back(active ? "select" : "deselect"); }
    uint16_t Transfer(uint16_t mosi, const sim::SpiFormat &format) override {
        frames.push_back(mosi);
        formats.push_back(format);
        events.push_back("frame");
        return echo ? static_cast<uint16_t>(~mosi) : reply;
    }
    void Interrupted() override { events.push_back("cut"); }
};

}  // namespace spitest
