// The SPI units: frame timing from the clock tree and prescaler, the frame format the
// registers select, data register access widths, FIFO flags and overrun, and which
// devices a frame reaches.
#include "SpiSupport.h"

namespace {

using sim::Now;
using sim::Time;
using spitest::Advance;
using spitest::Recorder;

constexpr uint32_t kMaster = SPI_CR1_MSTR | SPI_CR1_SSM | SPI_CR1_SSI;

// Frames of `bits` with the 8-bit receive threshold when `quarter`, enabled when `enable`.
void Configure(SPI_TypeDef *spi, uint32_t cr1, int bits, bool quarter = true, bool enable = true) {
    spi->CR1 = 0;
    spi->CR2 = static_cast<uint32_t>(bits - 1) << SPI_CR2_DS_Pos | (quarter ? SPI_CR2_FRXTH : 0);
    spi->CR1 = kMaster | cr1 | (enable ? SPI_CR1_SPE : 0);
}

void WaitIdle(SPI_TypeDef *spi) {
    while (spi->SR & SPI_SR_BSY) {
    }
}

class SpiTest : public ::testing::Test {
protected:
    void SetUp() override { spitest::PowerOnBoard(); }
    void TearDown() override {
        for (sim::Spi *s : {&mcu.spi1, &mcu.spi2, &mcu.spi3}) s->onFrame = nullptr;
    }
    sim::Mcu &mcu = sim::TheMcu();
};

TEST_F(SpiTest, FramesTakeTheirBitsAtTheKernelClockOverThePrescaler) {
    struct Case {
        const char *what;
        sim::Spi *unit;
        SPI_TypeDef *regs;
        uint32_t msiRange, apb1, apb2, prescalerCode;
        int bits;
        uint64_t sckHz;
    } cases[] = {
        {"SPI3 (APB1) at 48 MHz, /2", &mcu.spi3, SPI3, 11, 2, 4, 0, 8, 12'000'000},
        {"SPI1 (APB2) at 48 MHz, /16", &mcu.spi1, SPI1, 11, 2, 4, 3, 8, 750'000},
        {"SPI2 (APB1) at 48 MHz, /256, 16 bits", &mcu.spi2, SPI2, 11, 2, 4, 7, 16, 93'750},
        {"SPI3 at 4 MHz, APB undivided, /4, 4 bits", &mcu.spi3, SPI3, 6, 1, 1, 1, 4, 1'000'000},
        {"SPI1 at 24 MHz, /8, 12 bits", &mcu.spi1, SPI1, 9, 2, 4, 2, 12, 750'000},
        {"SPI1 at 48 MHz with APB2 /2, /2", &mcu.spi1, SPI1, 11, 2, 2, 0, 8, 12'000'000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        spitest::SetClocks(c.msiRange, c.apb1, c.apb2);
        Recorder device;
        c.unit->Attach(&device, [] { return true; });
        std::vector<sim::SpiFrame> frames;
        c.unit->onFrame = [&](const sim::SpiFrame &f) { frames.push_back(f); };
        Configure(c.regs, c.prescalerCode << SPI_CR1_BR_Pos, c.bits);
        EXPECT_EQ(c.unit->Format().sckHz, c.sckHz);
        Time written = Now();
        if (c.bits <= 8) {
            c.regs->DR = 0x0201;  // a word access: two frames
        } else {
            c.regs->DR = 0x0201;
            c.regs->DR = 0x0403;
        }
        WaitIdle(c.regs);
        ASSERT_EQ(frames.size(), 2u);
        Time frame = static_cast<Time>(c.bits) * sim::kSecond / c.sckHz;
        // The first frame starts as the write takes effect, after the access's own cost.
        EXPECT_EQ(frames[0].start,
                  written + mcu.profile.registerCycles * sim::PeriodOf(mcu.CoreHz()));
        EXPECT_EQ(frames[0].end - frames[0].start, frame);
        EXPECT_EQ(frames[1].start, frames[0].end);  // the FIFO keeps the bus busy back to back
        EXPECT_EQ(frames[1].end - frames[1].start, frame);
        c.unit->onFrame = nullptr;
    }
}

TEST_F(SpiTest, DevicesSeeTheFrameFormatTheRegistersSelect) {
    struct Case {
        uint32_t cr1;
        int bits;
        uint16_t written;
        int mode;
        bool lsbFirst;
        uint16_t seen;
    } cases[] = {
        {0, 8, 0xA5, 0, false, 0xA5},
        {SPI_CR1_CPHA, 8, 0x5A, 1, false, 0x5A},
        {SPI_CR1_CPOL, 8, 0x81, 2, false, 0x81},
        {SPI_CR1_CPOL | SPI_CR1_CPHA | SPI_CR1_LSBFIRST, 8, 0x01, 3, true, 0x01},
        {0, 4, 0xFF, 0, false, 0x0F},
        {0, 7, 0xFF, 0, false, 0x7F},
        {0, 9, 0xFFFF, 0, false, 0x1FF},
        {SPI_CR1_CPOL, 16, 0xBEEF, 2, false, 0xBEEF},
    };
    Recorder device;
    mcu.spi3.Attach(&device, [] { return true; });
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, mode " << c.mode);
        Configure(SPI3, c.cr1, c.bits, c.bits <= 8);
        device.frames.clear();
        device.formats.clear();
        if (c.bits <= 8) {
            HAL_REG8(SPI3->DR) = static_cast<uint8_t>(c.written);
        } else {
            SPI3->DR = c.written;
        }
        WaitIdle(SPI3);
        ASSERT_EQ(device.frames.size(), 1u);
        EXPECT_EQ(device.frames[0], c.seen);
        EXPECT_EQ(device.formats[0].bits, c.bits);
        EXPECT_EQ(device.formats[0].mode, c.mode);
        EXPECT_EQ(device.formats[0].lsbFirst, c.lsbFirst);
        // The device's reply comes back cut to the frame width.
        uint32_t mask = (1u << c.bits) - 1;
        uint32_t got = c.bits <= 8 ? uint8_t(HAL_REG8(SPI3->DR)) : uint32_t(SPI3->DR);
        EXPECT_EQ(got, ~static_cast<uint32_t>(c.seen) & mask);
    }
}

TEST_F(SpiTest, DataRegisterAccessWidthDecidesHowManyFramesMove) {
    Recorder device;
    mcu.spi3.Attach(&device, [] { return true; });

    // 8-bit frames with the 8-bit threshold: a byte access is one frame, a wider one two,
    // the low byte first; reads take one or two frames the same way.
    Configure(SPI3, 0, 8, true);
    HAL_REG8(SPI3->DR) = 0x12;
    SPI3->DR = 0x3456;
    WaitIdle(SPI3);
    EXPECT_EQ(device.frames, (std::vector<uint16_t>{0x12, 0x56, 0x34}));
    EXPECT_EQ(SPI3->SR & SPI_SR_FRLVL, 3u << SPI_SR_FRLVL_Pos);
    EXPECT_EQ(uint8_t(HAL_REG8(SPI3->DR)), 0xED);
    EXPECT_EQ(uint16_t(HAL_REG16(SPI3->DR)), 0xCBA9);
    EXPECT_EQ(SPI3->SR & (SPI_SR_RXNE | SPI_SR_FRLVL), 0u);

    // Without the 8-bit threshold RXNE waits for two frames.
    Configure(SPI3, 0, 8, false);
    HAL_REG8(SPI3->DR) = 0x01;
    WaitIdle(SPI3);
    EXPECT_EQ(SPI3->SR & (SPI_SR_RXNE | SPI_SR_FRLVL), 1u << SPI_SR_FRLVL_Pos);
    HAL_REG8(SPI3->DR) = 0x02;
    WaitIdle(SPI3);
    EXPECT_EQ(SPI3->SR & (SPI_SR_RXNE | SPI_SR_FRLVL), SPI_SR_RXNE | 2u << SPI_SR_FRLVL_Pos);
    EXPECT_EQ(uint32_t(SPI3->DR), 0xFDFEu);

    // 16-bit frames: a half-word or word access is one frame.
    Configure(SPI3, 0, 16, false);
    device.frames.clear();
    HAL_REG16(SPI3->DR) = 0xBEEF;
    WaitIdle(SPI3);
    EXPECT_EQ(device.frames, (std::vector<uint16_t>{0xBEEF}));
    EXPECT_EQ(uint16_t(HAL_REG16(SPI3->DR)), 0x4110);
}

TEST_F(SpiTest, NarrowAccessesReachTheModelAndActOnTheirWidth) {
    Recorder device;
    mcu.spi3.Attach(&device, [] { return true; });
    Configure(SPI3, 0, 8, true);
    HAL_REG8(SPI3->DR) = 0x12;
    WaitIdle(SPI3);
    // Copying one narrow access into another reads (one frame out) and then writes (one in).
    HAL_REG8(SPI3->DR) = HAL_REG8(SPI3->DR);
    WaitIdle(SPI3);
    EXPECT_EQ(device.frames, (std::vector<uint16_t>{0x12, 0xED}));
    EXPECT_EQ(uint8_t(HAL_REG8(SPI3->DR)), 0x12);

    // Any other register sees the word a narrow access falls in.
    GPIOC->ODR = 0xA500;
    HAL_REG8(GPIOC->ODR) = 0x12;
    EXPECT_EQ(GPIOC->ODR, 0xA512u);
    EXPECT_EQ(uint8_t(HAL_REG8(GPIOC->ODR)), 0x12);
    EXPECT_EQ(uint16_t(HAL_REG16(GPIOC->ODR)), 0xA512);
}

TEST_F(SpiTest, FifoFlagsFollowTheFramesAndAnUndrainedReceiveFifoOverruns) {
    Recorder device;
    mcu.spi3.Attach(&device, [] { return true; });
    Configure(SPI3, 0, 8, true, false);

    // Loaded while disabled: four bytes fill the transmit FIFO, a fifth is lost.
    for (uint8_t b = 1; b <= 5; b++) HAL_REG8(SPI3->DR) = b;
    EXPECT_EQ(SPI3->SR & (SPI_SR_TXE | SPI_SR_BSY | SPI_SR_FTLVL), 3u << SPI_SR_FTLVL_Pos);

    SPI3->CR1 |= SPI_CR1_SPE;
    // The first frame moved to the shift register; three bytes wait: TXE is still clear.
    EXPECT_EQ(SPI3->SR & (SPI_SR_TXE | SPI_SR_BSY | SPI_SR_FTLVL),
              SPI_SR_BSY | 3u << SPI_SR_FTLVL_Pos);
    WaitIdle(SPI3);
    EXPECT_EQ(device.frames, (std::vector<uint16_t>{1, 2, 3, 4}));
    EXPECT_EQ(SPI3->SR, SPI_SR_RXNE | SPI_SR_TXE | 3u << SPI_SR_FRLVL_Pos);

    // A fifth frame finds the receive FIFO full: it is lost and OVR is set.
    HAL_REG8(SPI3->DR) = 5;
    WaitIdle(SPI3);
    EXPECT_EQ(device.frames.size(), 5u);
    EXPECT_TRUE(SPI3->SR & SPI_SR_OVR);
    // Until OVR is cleared every frame is lost, even with room in the FIFO again.
    EXPECT_EQ(uint8_t(HAL_REG8(SPI3->DR)), static_cast<uint8_t>(~1));
    HAL_REG8(SPI3->DR) = 6;
    Advance(2 * 8 * sim::kSecond / 12'000'000);
    EXPECT_EQ(device.frames.size(), 6u);
    for (uint8_t b = 2; b <= 4; b++) {
        EXPECT_EQ(uint8_t(HAL_REG8(SPI3->DR)), static_cast<uint8_t>(~b));
    }
    // A data read followed by a status read clears OVR.
    EXPECT_TRUE(SPI3->SR & SPI_SR_OVR);
    EXPECT_FALSE(SPI3->SR & SPI_SR_OVR);
    EXPECT_EQ(SPI3->SR & (SPI_SR_RXNE | SPI_SR_FRLVL), 0u);
}

TEST_F(SpiTest, AFrameReachesOnlyDevicesSelectedForAllOfIt) {
    Recorder a, b;
    bool selectA = true, selectB = false;
    mcu.spi3.Attach(&a, [&] { return selectA; });
    mcu.spi3.Attach(&b, [&] { return selectB; });
    Configure(SPI3, 0, 8);
    Time frame = 8 * sim::kSecond / 12'000'000;

    HAL_REG8(SPI3->DR) = 0x11;
    WaitIdle(SPI3);
    EXPECT_EQ(a.frames, (std::vector<uint16_t>{0x11}));
    EXPECT_TRUE(b.frames.empty());
    EXPECT_EQ(uint8_t(HAL_REG8(SPI3->DR)), 0xEE);

    // Nobody selected: MISO floats high.
    selectA = false;
    mcu.spi3.PinsChanged();
    HAL_REG8(SPI3->DR) = 0x22;
    WaitIdle(SPI3);
    EXPECT_EQ(uint8_t(HAL_REG8(SPI3->DR)), 0xFF);

    // Chip select edges inside a frame: the device saw part of it and gets none of it.
    selectA = true;
    mcu.spi3.PinsChanged();
    HAL_REG8(SPI3->DR) = 0x33;
    Advance(frame / 2);
    selectA = false;
    selectB = true;
    mcu.spi3.PinsChanged();
    WaitIdle(SPI3);
    EXPECT_EQ(uint8_t(HAL_REG8(SPI3->DR)), 0xFF);
    HAL_REG8(SPI3->DR) = 0x44;
    WaitIdle(SPI3);
    EXPECT_EQ(a.frames, (std::vector<uint16_t>{0x11}));
    EXPECT_EQ(b.frames, (std::vector<uint16_t>{0x44}));
    EXPECT_EQ(a.events, (std::vector<std::string>{"select", "frame", "deselect", "select", "cut",
                                                  "deselect"}));
    EXPECT_EQ(b.events, (std::vector<std::string>{"select", "cut", "frame"}));
}

TEST_F(SpiTest, ChipSelectPinsAndAlternateFunctionsConnectTheBus) {
    Recorder device;
    mcu.spi3.Attach(&device, 50);  // PA15, driven high
    Configure(SPI3, 0, 8);
    EXPECT_TRUE(device.events.empty());
    HAL_GPIO_WritePin(GPIOA, GPIO_PIN_15, GPIO_PIN_RESET);
    EXPECT_EQ(device.events, (std::vector<std::string>{"select"}));

    struct Case {
        const char *what;
        uint16_t pin;  // of port C
        uint32_t mode;
        bool heard;
        uint8_t read;
    } cases[] = {
        {"all in AF6", 0, 0, true, 0xA5},
        {"SCK an output", GPIO_PIN_10, GPIO_MODE_OUTPUT_PP, false, 0xFF},
        {"MOSI an input", GPIO_PIN_12, GPIO_MODE_INPUT, false, 0xFF},
        {"MISO analog", GPIO_PIN_11, GPIO_MODE_ANALOG, true, 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        spitest::SetAlternate(GPIOC, GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_12, GPIO_AF6_SPI3);
        if (c.pin) {
            GPIO_InitTypeDef init = {c.pin, c.mode, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW, 0};
            HAL_GPIO_Init(GPIOC, &init);
        }
        device.frames.clear();
        HAL_REG8(SPI3->DR) = 0x5A;
        WaitIdle(SPI3);
        EXPECT_EQ(device.frames.size(), c.heard ? 1u : 0u);
        EXPECT_EQ(uint8_t(HAL_REG8(SPI3->DR)), c.read);
    }

    HAL_GPIO_WritePin(GPIOA, GPIO_PIN_15, GPIO_PIN_SET);
    EXPECT_EQ(device.events.back(), "deselect");

    // Chip select is whatever the net resolves to: released, it floats high; something
    // outside the chip can pull it low.
    GPIO_InitTypeDef input = {GPIO_PIN_15, GPIO_MODE_INPUT, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW, 0};
    HAL_GPIO_Init(GPIOA, &input);
    EXPECT_EQ(device.events.back(), "deselect");
    {
        sim::Source probe(mcu.nets[50], "test");
        probe.Set(sim::Drive::Low());
        EXPECT_EQ(device.events.back(), "select");
    }
    EXPECT_EQ(device.events.back(), "deselect");
}

TEST_F(SpiTest, RegistersResetAndGuardTheirModes) {
    EXPECT_EQ(SPI3->CR1, 0u);
    EXPECT_EQ(SPI3->CR2, 0x0700u);
    EXPECT_EQ(SPI3->SR, SPI_SR_TXE);
    EXPECT_EQ(SPI3->CRCPR, 7u);

    // A width below 4 bits is not taken: the unit keeps 8.
    SPI3->CR2 = 1u << SPI_CR2_DS_Pos;
    EXPECT_EQ(SPI3->CR2, 0x0700u);

    // A master whose internal slave select is low has a mode fault and drops out.
    SPI3->CR1 = SPI_CR1_MSTR | SPI_CR1_SSM | SPI_CR1_SPE;
    EXPECT_TRUE(SPI3->SR & SPI_SR_MODF);
    EXPECT_EQ(SPI3->CR1 & (SPI_CR1_MSTR | SPI_CR1_SPE), 0u);

    // Without its clock the unit reads as zeros and ignores writes.
    __HAL_RCC_SPI1_CLK_DISABLE();
    SPI1->CR1 = kMaster;
    EXPECT_EQ(SPI1->SR, 0u);
    __HAL_RCC_SPI1_CLK_ENABLE();
    EXPECT_EQ(SPI1->CR1, 0u);
}

}  // namespace
