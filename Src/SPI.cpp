// The three SPI channels and the shared SPI bus. BASIC's SPI2 channel (hardware SPI3 on pins
// 51, 52 and 53) doubles as the bus of the flash chip, the display panels and the touch
// controller. Those drivers reserve it at start-up and take turns on it, each loading its
// own speed and clock mode before a transaction unless it was the last to use the bus.
#include "SPI.h"

#include "External.h"
#include "Tarvik.h"
#include "VQ_Misc.h"
#include "main.h"

SPI_HandleTypeDef hspi1, hspi2, hspi3;
int SPIison, SPI2ison, SPI3ison;
int CurrentSPIDevice = -1;

namespace {

// Pins of the shared bus (SCK, MISO, MOSI); MOSI tells whether the channel is taken.
constexpr int SPI2_SCK = 51, SPI2_MISO = 52, SPI2_MOSI = 53;

struct BusSettings {
    int speed;  // Hz requested
    uint32_t polarity, phase;
};

// The shared-bus devices that are not display panels.
BusSettings SettingsOf(int device) {
    switch (device) {
        case SPI_DEVICE_FLASH: return {20000000, SPI_POLARITY_LOW, SPI_PHASE_1EDGE};
        case SPI_DEVICE_TOUCH: return {1000000, SPI_POLARITY_LOW, SPI_PHASE_1EDGE};
        default: BoardHalt("shared SPI bus: no settings for the device");
    }
}

// Master, two lines, 8-bit frames, clock idle high sampled on the second edge, software
// slave select, the fastest clock, MSB first, no TI mode, no CRC, no NSS pulse.
void FirstInit(SPI_HandleTypeDef *h, SPI_TypeDef *unit) {
    *h = SPI_HandleTypeDef{};
    h->Instance = unit;
    SPI_InitTypeDef &in = h->Init;
    in.Mode = SPI_MODE_MASTER;
    in.Direction = SPI_DIRECTION_2LINES;
    in.DataSize = SPI_DATASIZE_8BIT;
    in.CLKPolarity = SPI_POLARITY_HIGH;
    in.CLKPhase = SPI_PHASE_2EDGE;
    in.NSS = SPI_NSS_SOFT;
    in.BaudRatePrescaler = SPI_BAUDRATEPRESCALER_2;
    in.FirstBit = SPI_FIRSTBIT_MSB;
    in.TIMode = SPI_TIMODE_DISABLE;
    in.CRCCalculation = SPI_CRCCALCULATION_DISABLE;
    in.CRCPolynomial = 7;
    in.CRCLength = SPI_CRC_LENGTH_DATASIZE;
    in.NSSPMode = SPI_NSS_PULSE_DISABLE;
    if (HAL_SPI_Init(h) != HAL_OK) BoardHalt("SPI set-up failed");
}

void PinsOff(const int (&pins)[3]) {
    for (int pin : pins) {
        if (ExtCurrentConfig[pin] != RESERVED_STARTUP) ExtCfg(pin, EXT_OFF, 0);
    }
}

}  // namespace

void SPI2on(void) {
    if (SPI2ison) return;
    FirstInit(&hspi3, SPI3);
    SPI2ison = 1;
}

void OpenSpiChannel(void) {
    if (ExtCurrentConfig[SPI2_MOSI] == RESERVED_STARTUP) return;
    ExtCfg(SPI2_MOSI, RESERVED_STARTUP, 0);
    ExtCfg(SPI2_MISO, RESERVED_STARTUP, 0);
    ExtCfg(SPI2_SCK, RESERVED_STARTUP, 0);
    CurrentSPIDevice = -1;
}

uint32_t SPISpeedCalc(int speed) {
    int bus = static_cast<int>(PeripheralBusSpeed);
    if (speed < bus / 256) return SPI_BAUDRATEPRESCALER_256;
    if (speed < bus / 128) return SPI_BAUDRATEPRESCALER_128;
    if (speed < bus / 64) return SPI_BAUDRATEPRESCALER_64;
    if (speed < bus / 32) return SPI_BAUDRATEPRESCALER_32;
    if (speed < bus / 16) return SPI_BAUDRATEPRESCALER_16;
    if (speed < bus / 8) return SPI_BAUDRATEPRESCALER_8;
    if (speed < bus / 4) return SPI_BAUDRATEPRESCALER_4;
    return SPI_BAUDRATEPRESCALER_2;
}

void SPISpeedSet(int device) {
    if (device == CurrentSPIDevice) return;
    BusSettings s = SettingsOf(device);
    HAL_SPI_DeInit(&hspi3);
    CurrentSPIDevice = device;
    hspi3.Init.CLKPolarity = s.polarity;
    hspi3.Init.CLKPhase = s.phase;
    hspi3.Init.BaudRatePrescaler = SPISpeedCalc(s.speed);
    if (HAL_SPI_Init(&hspi3) != HAL_OK) BoardHalt("SPI set-up failed");
}

void SPIClose(void) {
    // SPI1 is released only on the chip this board carries.
    if (DeviceId != 0x435) return;
    if (SPIison) HAL_SPI_DeInit(&hspi1);
    PinsOff({23, 22, 55});
    SPIison = 0;
}

void SPI2Close(void) {
    if (ExtCurrentConfig[SPI2_MOSI] == RESERVED_STARTUP) return;  // the shared bus stays
    if (SPI2ison) HAL_SPI_DeInit(&hspi3);
    PinsOff({SPI2_MOSI, SPI2_MISO, SPI2_SCK});
    SPI2ison = 0;
}

void SPI3Close(void) {
    if (SPI3ison) HAL_SPI_DeInit(&hspi2);
    PinsOff({36, 35, 34});
    SPI3ison = 0;
}

void cmd_spi(void) {
    NotBuilt("SPI");
}
void cmd_spi2(void) {
    NotBuilt("SPI2");
}
void cmd_spi3(void) {
    NotBuilt("SPI3");
}
void fun_spi(void) {
    NotBuilt("SPI");
}
void fun_spi2(void) {
    NotBuilt("SPI2");
}
void fun_spi3(void) {
    NotBuilt("SPI3");
}
