// The three SPI channels and the shared SPI bus.
#pragma once

#include <cstdint>

#include "stm32l4xx_hal.h"

// The hardware units: SPI1 is BASIC's SPI, SPI3 BASIC's SPI2 (the shared bus of the flash
// chip, the display panels and the touch controller), SPI2 BASIC's SPI3.
extern SPI_HandleTypeDef hspi1, hspi2, hspi3;
// The unit has been initialised (by SPI1on, SPI2on, SPI3on); cleared when it is closed.
extern int SPIison, SPI2ison, SPI3ison;

// The shared-bus device whose speed and clock mode the bus unit holds now, -1 for none.
// Device 0 is the flash chip, 1 to 14 are the display panel types, 15 the touch controller.
extern int CurrentSPIDevice;
constexpr int SPI_DEVICE_FLASH = 0;
constexpr int SPI_DEVICE_TOUCH = 15;

// First initialisation of the unit behind BASIC SPI2 (once until it is closed).
void SPI2on(void);
// Called by a shared-bus driver at start-up: reserves the bus pins 53, 52 and 51.
void OpenSpiChannel(void);
// Called by a shared-bus driver before each transaction: loads the device's speed and clock
// mode into the bus unit unless it was the last to use it.
void SPISpeedSet(int device);
// The prescaler (SPI_BAUDRATEPRESCALER_n) that gives the shared bus the fastest clock not
// above `speed` Hz.
uint32_t SPISpeedCalc(int speed);

// Close a channel and free its pins (nothing for SPI2 while it is the shared bus).
void SPIClose(void);
void SPI2Close(void);
void SPI3Close(void);

// Statement, function and operator handlers.
void cmd_spi(void);
void cmd_spi2(void);
void cmd_spi3(void);
void fun_spi(void);
void fun_spi2(void);
void fun_spi3(void);
