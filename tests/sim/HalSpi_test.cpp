// The SPI HAL over the unit's registers: set-up, the MSP hooks, and the three blocking
// transfers with their timing and the state they leave the unit in.
#include <cstring>

#include "SpiSupport.h"

namespace {

// These counts are never reset, so they run on through the cases; the set-up test takes a copy
// before each call and compares against that plus one.
int mspInits = 0, mspDeInits = 0;

}  // namespace

// Both hooks stand outside the unnamed namespace because they need external linkage: a call made
// from another source file could not reach them otherwise.
void HAL_SPI_MspInit(SPI_HandleTypeDef *) {
    mspInits++;
}
void HAL_SPI_MspDeInit(SPI_HandleTypeDef *) {
    mspDeInits++;
}

namespace {

using sim::Now;
using sim::Time;
using spitest::Recorder;

// Starts from an all-zero structure, so the handle's State is the reset state and the first
// HAL_SPI_Init() on it must call the MSP hook. What the tests don't vary is fixed here: master,
// two lines, software NSS, no CRC.
SPI_HandleTypeDef Handle(SPI_TypeDef *unit, uint32_t dataSize, uint32_t polarity, uint32_t phase,
                         uint32_t prescaler, uint32_t firstBit = SPI_FIRSTBIT_MSB) {
    SPI_HandleTypeDef h = {};
    h.Instance = unit;
    // The values are matched to the Init fields by position, so their order must stay that of the
    // HAL's structure; a swap of two would still compile, as they are plain integers.
    h.Init = {SPI_MODE_MASTER,
              SPI_DIRECTION_2LINES,
              dataSize,
              polarity,
              phase,
              SPI_NSS_SOFT,
              prescaler,
              firstBit,
              SPI_TIMODE_DISABLE,
              SPI_CRCCALCULATION_DISABLE,
              7,
              SPI_CRC_LENGTH_DATASIZE,
              SPI_NSS_PULSE_DISABLE};
    return h;
}

class HalSpiTest : public ::testing::Test {
protected:
    void SetUp() override {
        spitest::PowerOnBoard();
        mcu.spi3.Attach(&device, [] { return true; });
    }
    // The board is one object shared by all tests, while the device is built anew with the fixture
    // for each test. Within a test it keeps its frames, which is why the loops over cases clear
    // them.
    sim::Mcu &mcu = sim::TheMcu();
    Recorder device;
};

// Each case takes one handle through its whole life: set up, set up again, one transfer,
// de-initialised, and a transfer that must be refused.
TEST_F(HalSpiTest, InitProgramsTheUnitAndCallsTheMspOnlyFromTheResetState) {
    constexpr uint32_t master = SPI_CR1_MSTR | SPI_CR1_SSI | SPI_CR1_SSM;
    // CR2 holds the frame size less one from bit 8 up: 8 bits give 0x0700, 16 give 0x0F00, 4 give
    // 0x0300. FRXTH is expected for frames of up to 8 bits, so that a single byte in the FIFO
    // counts as received. The clock is divided by 2 to the power BR + 1: a prescaler of 2 leaves
    // BR at 0, 16 gives 3 and 256 gives 7.
    struct Case {
        uint32_t dataSize, polarity, phase, prescaler, firstBit;
        uint32_t cr1, cr2;
    } cases[] = {
        {SPI_DATASIZE_8BIT, SPI_POLARITY_HIGH, SPI_PHASE_2EDGE, SPI_BAUDRATEPRESCALER_2,
         SPI_FIRSTBIT_MSB, master | SPI_CR1_CPOL | SPI_CR1_CPHA, 0x0700 | SPI_CR2_FRXTH},
        {SPI_DATASIZE_16BIT, SPI_POLARITY_LOW, SPI_PHASE_1EDGE, SPI_BAUDRATEPRESCALER_256,
         SPI_FIRSTBIT_LSB, master | 7u << SPI_CR1_BR_Pos | SPI_CR1_LSBFIRST, 0x0F00},
        {SPI_DATASIZE_4BIT, SPI_POLARITY_LOW, SPI_PHASE_2EDGE, SPI_BAUDRATEPRESCALER_16,
         SPI_FIRSTBIT_MSB, master | SPI_CR1_CPHA | 3u << SPI_CR1_BR_Pos, 0x0300 | SPI_CR2_FRXTH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cr2);
        SPI_HandleTypeDef h =
            Handle(SPI3, c.dataSize, c.polarity, c.phase, c.prescaler, c.firstBit);
        int inits = mspInits, deinits = mspDeInits;
        ASSERT_EQ(HAL_SPI_Init(&h), HAL_OK);
        EXPECT_EQ(mspInits, inits + 1);
        EXPECT_EQ(h.State, HAL_SPI_STATE_READY);
        EXPECT_EQ(SPI3->CR1, c.cr1);
        EXPECT_EQ(SPI3->CR2, c.cr2);
        ASSERT_EQ(HAL_SPI_Init(&h), HAL_OK);  // set up again without de-initialising
        EXPECT_EQ(mspInits, inits + 1);

        // Two bytes, though one frame is sent: the count is in frames, and the 16-bit case reads
        // both bytes for its one frame.
        uint8_t frame[2] = {1, 0};
        ASSERT_EQ(HAL_SPI_Transmit(&h, frame, 1, 500), HAL_OK);
        EXPECT_TRUE(SPI3->CR1 & SPI_CR1_SPE);  // a transfer enables the unit
        ASSERT_EQ(HAL_SPI_DeInit(&h), HAL_OK);
        EXPECT_EQ(mspDeInits, deinits + 1);
        EXPECT_EQ(h.State, HAL_SPI_STATE_RESET);
        EXPECT_FALSE(SPI3->CR1 & SPI_CR1_SPE);
        EXPECT_EQ(HAL_SPI_Transmit(&h, frame, 1, 500), HAL_BUSY);  // not set up
    }

    // A size code of 2 means 3-bit frames, below the 4 bits that are the least the unit can do, so
    // set-up must refuse it.
    SPI_HandleTypeDef narrow = Handle(SPI3, 2u << SPI_CR2_DS_Pos, 0, 0, 0);
    EXPECT_EQ(HAL_SPI_Init(&narrow), HAL_ERROR);
    SPI_HandleTypeDef notSpi =
        Handle(reinterpret_cast<SPI_TypeDef *>(USART2), SPI_DATASIZE_8BIT, 0, 0, 0);
    EXPECT_EQ(HAL_SPI_Init(&notSpi), HAL_ERROR);
}

// The device answers each frame with its complement within the frame's width, so a receive buffer
// that merely copied the sent data would fail: 0x80 comes back as 0x7F, and the 12-bit 0x0123 as
// 0xEDC.
TEST_F(HalSpiTest, TransmitReceiveExchangesFramesAndReturnsOnceTheBusIsIdle) {
    struct Case {
        uint32_t dataSize;
        int bits;
        std::vector<uint16_t> out;
    } cases[] = {
        {SPI_DATASIZE_8BIT, 8, {0x01, 0x80, 0xFF}},
        {SPI_DATASIZE_16BIT, 16, {0x1234, 0xABCD}},
        {SPI_DATASIZE_12BIT, 12, {0x0FFF, 0x0123}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        device.frames.clear();
        SPI_HandleTypeDef h =
            Handle(SPI3, c.dataSize, SPI_POLARITY_LOW, SPI_PHASE_1EDGE, SPI_BAUDRATEPRESCALER_2);
        ASSERT_EQ(HAL_SPI_Init(&h), HAL_OK);
        // Frames wider than 8 bits take two bytes of the buffer, so 12-bit frames are laid out
        // like 16-bit ones.
        size_t step = c.bits > 8 ? 2 : 1;
        std::vector<uint8_t> tx(c.out.size() * step), rx(tx.size());
        // Copying the first step bytes of a 16-bit value takes its low byte first, which holds on
        // a little-endian host only.
        for (size_t i = 0; i < c.out.size(); i++) std::memcpy(&tx[i * step], &c.out[i], step);

        Time start = Now();
        ASSERT_EQ(HAL_SPI_TransmitReceive(&h, tx.data(), rx.data(),
                                          static_cast<uint16_t>(c.out.size()), 500),
                  HAL_OK);
        // A lower bound at 12 Mbit/s: three 8-bit frames are 24 bits, so the call may not return
        // before 2 microseconds of virtual time have passed.
        EXPECT_GE(Now() - start, c.out.size() * c.bits * sim::kSecond / 12'000'000);
        EXPECT_EQ(device.frames, c.out);
        for (size_t i = 0; i < c.out.size(); i++) {
            uint16_t got = 0;
            std::memcpy(&got, &rx[i * step], step);
            EXPECT_EQ(got, static_cast<uint16_t>(~c.out[i] & ((1u << c.bits) - 1)));
        }
        // Checked before de-initialising, so that it shows the state the transfer itself left
        // behind.
        EXPECT_EQ(SPI3->SR & (SPI_SR_BSY | SPI_SR_FRLVL | SPI_SR_FTLVL | SPI_SR_OVR), 0u);
        HAL_SPI_DeInit(&h);
    }
}

TEST_F(HalSpiTest, ReceiveClocksOutZeros) {
    device.echo = false;
    device.reply = 0x5C;
    SPI_HandleTypeDef h =
        Handle(SPI3, SPI_DATASIZE_8BIT, SPI_POLARITY_LOW, SPI_PHASE_1EDGE, SPI_BAUDRATEPRESCALER_8);
    ASSERT_EQ(HAL_SPI_Init(&h), HAL_OK);
    // The filling shows up two mistakes: a byte never written stays 0xAA, and a HAL that clocked
    // out the receive buffer's old contents would send 0xAA instead of zeros.
    uint8_t rx[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_EQ(HAL_SPI_Receive(&h, rx, 4, 500), HAL_OK);
    EXPECT_EQ(device.frames, (std::vector<uint16_t>{0, 0, 0, 0}));
    for (uint8_t b : rx) EXPECT_EQ(b, 0x5C);
}

TEST_F(HalSpiTest, TransmitSendsEveryFrameAndLeavesNothingInTheReceiveFifo) {
    // The buffer is in bytes and the frames in units of the data size, so the count passed on
    // comes from the frames: six bytes make three 16-bit frames, low byte first, 0x34 0x12 going
    // out as 0x1234.
    struct Case {
        uint32_t dataSize;
        std::vector<uint8_t> buffer;
        std::vector<uint16_t> frames;
    } cases[] = {
        // An odd count of bytes: pairs go packed into one access, the last one alone.
        {SPI_DATASIZE_8BIT, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
        {SPI_DATASIZE_16BIT, {0x34, 0x12, 0xCD, 0xAB, 0x01, 0x00}, {0x1234, 0xABCD, 0x0001}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames.size());
        device.frames.clear();
        SPI_HandleTypeDef h =
            Handle(SPI3, c.dataSize, SPI_POLARITY_HIGH, SPI_PHASE_2EDGE, SPI_BAUDRATEPRESCALER_4);
        ASSERT_EQ(HAL_SPI_Init(&h), HAL_OK);
        ASSERT_EQ(
            HAL_SPI_Transmit(&h, c.buffer.data(), static_cast<uint16_t>(c.frames.size()), 5000),
            HAL_OK);
        EXPECT_EQ(device.frames, c.frames);
        // The frames that came back overran the FIFO unread; the HAL drained it and cleared OVR.
        EXPECT_EQ(SPI3->SR & (SPI_SR_BSY | SPI_SR_FRLVL | SPI_SR_OVR), 0u);
        HAL_SPI_DeInit(&h);
    }
}

}  // namespace
