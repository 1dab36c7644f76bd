// The W25Q flash chip: identity, read, page program and sector erase with their rules and
// busy times, deep power-down, the image file, and the chip on the board's shared bus
// driven as the firmware's driver drives it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "SpiSupport.h"
#include "W25Q.h"
#include "Wiring.h"

namespace {

using sim::Now;
using sim::Time;
using sim::W25Q;
using spitest::Advance;
using Bytes = std::vector<uint8_t>;

constexpr Time kUs = sim::kMicrosecond, kMs = sim::kMillisecond;

// One command framed by chip select: `out`, then `replies` zero bytes clocked in; returns
// what the chip drove during those.
Bytes Command(W25Q &chip, const Bytes &out, int replies = 0) {
    sim::SpiFormat f;
    f.sckHz = 12'000'000;
    chip.Select(true);
    for (uint8_t b : out) chip.Transfer(b, f);
    Bytes in;
    for (int i = 0; i < replies; i++) in.push_back(static_cast<uint8_t>(chip.Transfer(0, f)));
    chip.Select(false);
    return in;
}

Bytes WithAddress(uint8_t command, uint32_t address, const Bytes &data = {}) {
    Bytes out = {command, static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 8),
                 static_cast<uint8_t>(address)};
    for (uint8_t b : data) out.push_back(b);
    return out;
}

uint8_t Status(W25Q &chip) {
    return Command(chip, {0x05}, 1)[0];
}
Bytes Read(W25Q &chip, uint32_t address, int n) {
    return Command(chip, WithAddress(0x03, address), n);
}

void Program(W25Q &chip, uint32_t address, const Bytes &data) {
    Command(chip, {0x06});
    Command(chip, WithAddress(0x02, address, data));
    Advance(W25Q::kTypical.pageProgram);
}

void Erase(W25Q &chip, uint32_t address) {
    Command(chip, {0x06});
    Command(chip, WithAddress(0x20, address));
    Advance(W25Q::kTypical.sectorErase);
}

// A directory of its own under the test temporary directory, removed with its files.
class TempDir {
public:
    TempDir() {
        std::string pattern = ::testing::TempDir() + "w25q_XXXXXX";
        path_ = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string File(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

Bytes FileBytes(const std::string &path, long offset, size_t n) {
    std::ifstream f(path, std::ios::binary);
    f.seekg(offset);
    Bytes b(n);
    f.read(reinterpret_cast<char *>(b.data()), static_cast<std::streamsize>(n));
    return f ? b : Bytes{};
}

class W25QTest : public ::testing::Test {
protected:
    void SetUp() override { sim::TheMcu().ResetChip(); }
};

TEST_F(W25QTest, IdentityFollowsTheCapacityUnlessGiven) {
    struct Case {
        uint32_t capacity, identity;
        Bytes jedec;
        uint8_t deviceId;  // after 0xAB and three dummy bytes
    } cases[] = {
        {4u << 20, 0, {0xEF, 0x40, 0x16}, 0x15},
        {8u << 20, 0, {0xEF, 0x40, 0x17}, 0x16},
        {16u << 20, 0, {0xEF, 0x40, 0x18}, 0x17},
        {8u << 20, 0xEF4019, {0xEF, 0x40, 0x19}, 0x18},
        {8u << 20, 0xC22017, {0xC2, 0x20, 0x17}, 0x16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.capacity);
        W25Q chip(c.capacity, c.identity);
        EXPECT_EQ(Command(chip, {0x9F}, 3), c.jedec);
        EXPECT_EQ(Command(chip, {0xAB, 0, 0, 0}, 1), Bytes{c.deviceId});
    }
}

TEST_F(W25QTest, ReadsAreContinuousAndErasedBytesReadFF) {
    W25Q chip(64u << 10);
    EXPECT_EQ(Read(chip, 0x1234, 4), Bytes(4, 0xFF));
    Program(chip, 0xFF00, {0x01, 0x02, 0x03});
    Program(chip, 0xFFFE, {0xA1, 0xA2});
    Program(chip, 0x0000, {0xB1, 0xB2});
    // One read runs on across pages and wraps from the top of the array to address 0.
    EXPECT_EQ(Read(chip, 0xFF00, 4), (Bytes{0x01, 0x02, 0x03, 0xFF}));
    EXPECT_EQ(Read(chip, 0xFFFE, 4), (Bytes{0xA1, 0xA2, 0xB1, 0xB2}));
    // Address bits above the capacity are ignored.
    EXPECT_EQ(Read(chip, 0x10000, 2), (Bytes{0xB1, 0xB2}));
}

TEST_F(W25QTest, PageProgramWrapsInsideItsPageAndOnlyClearsBits) {
    W25Q chip;
    Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    Program(chip, 0x012300 + 250, ten);
    EXPECT_EQ(Read(chip, 0x012300 + 250, 6), (Bytes{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Read(chip, 0x012300, 5), (Bytes{6, 7, 8, 9, 0xFF}));
    EXPECT_EQ(Read(chip, 0x012400, 1), Bytes{0xFF});  // the next page is untouched

    // More than a page: later bytes replace earlier ones for the same place.
    Bytes big(260, 0xFF);
    big[0] = 0x11;
    big[256] = 0x22;
    Program(chip, 0x020000, big);
    EXPECT_EQ(Read(chip, 0x020000, 1), Bytes{0x22});

    // Programming over programmed bytes only clears bits.
    Program(chip, 0x030000, {0xF0, 0x3C});
    Program(chip, 0x030000, {0x0F, 0xFF});
    EXPECT_EQ(Read(chip, 0x030000, 2), (Bytes{0x00, 0x3C}));
}

TEST_F(W25QTest, ProgramAndEraseNeedTheWriteEnableLatch) {
    W25Q chip;
    EXPECT_EQ(Status(chip), 0x00);
    Command(chip, {0x06});
    EXPECT_EQ(Status(chip), 0x02);
    Command(chip, {0x04});
    EXPECT_EQ(Status(chip), 0x00);

    // Without the latch nothing happens, and the chip never gets busy.
    Command(chip, WithAddress(0x02, 0x100, {0x00}));
    Command(chip, WithAddress(0x20, 0x000));
    EXPECT_EQ(Status(chip), 0x00);
    EXPECT_EQ(chip.Violations().size(), 2u);
    Advance(W25Q::kTypical.sectorErase);
    EXPECT_EQ(Read(chip, 0x100, 1), Bytes{0xFF});

    // The latch clears when a program completes, so a second one needs its own 0x06.
    Program(chip, 0x100, {0x55});
    EXPECT_EQ(Status(chip), 0x00);
    Command(chip, WithAddress(0x02, 0x101, {0x00}));
    Advance(W25Q::kTypical.pageProgram);
    EXPECT_EQ(Read(chip, 0x100, 2), (Bytes{0x55, 0xFF}));
}

TEST_F(W25QTest, SectorEraseClearsTheWholeAlignedSectorOnly) {
    W25Q chip;
    for (uint32_t sector = 0; sector < 3; sector++) {
        Program(chip, sector * 4096, {0x00});
        Program(chip, sector * 4096 + 4095 - 255, Bytes(256, 0x00));
    }
    Erase(chip, 0x1ABC);
    EXPECT_EQ(Read(chip, 0x0FFF, 2), (Bytes{0x00, 0xFF}));
    EXPECT_EQ(Read(chip, 0x1000, 4096), Bytes(4096, 0xFF));
    EXPECT_EQ(Read(chip, 0x2000, 1), Bytes{0x00});
    EXPECT_EQ(chip.EraseCount(1), 1u);
    EXPECT_EQ(chip.EraseCount(0), 0u);
}

TEST_F(W25QTest, BusyLastsTheChipsTimesAndOnlyStatusReadsAreHeardMeanwhile) {
    struct Case {
        const char *what;
        W25Q::Timing timing;
        Time program, erase;
    } cases[] = {
        {"typical", W25Q::kTypical, 400 * kUs, 45 * kMs},
        {"datasheet maximum", W25Q::kMaximum, 3 * kMs, 400 * kMs},
        {"slow", W25Q::kSlow, 10 * kMs, 1000 * kMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        W25Q chip;
        chip.SetTiming(c.timing);
        for (bool erase : {false, true}) {
            Command(chip, {0x06});
            Command(chip, erase ? WithAddress(0x20, 0x3000) : WithAddress(0x02, 0x3000, {0x00}));
            Time length = erase ? c.erase : c.program;
            EXPECT_EQ(Status(chip), 0x03);  // busy, latch still set
            Advance(length - kUs);
            EXPECT_EQ(Status(chip), 0x03);
            // Other commands are ignored while busy.
            EXPECT_EQ(Command(chip, {0x9F}, 3), Bytes(3, 0xFF));
            EXPECT_EQ(Read(chip, 0x3000, 1), Bytes{0xFF});
            Advance(kUs);
            EXPECT_EQ(Status(chip), 0x00);
        }
        EXPECT_EQ(Read(chip, 0x3000, 1), Bytes{0xFF});  // programmed, then erased
        EXPECT_EQ(chip.Violations().size(), 4u);
    }
}

TEST_F(W25QTest, DeepPowerDownHearsOnlyTheRelease) {
    W25Q chip;
    Program(chip, 0, {0x12});
    Command(chip, {0xB9});
    EXPECT_TRUE(chip.PoweredDown());
    EXPECT_EQ(Command(chip, {0x9F}, 3), Bytes(3, 0xFF));  // MISO floats
    EXPECT_EQ(Status(chip), 0xFF);
    Command(chip, {0x06});
    EXPECT_EQ(Read(chip, 0, 1), Bytes{0xFF});

    Command(chip, {0xAB});
    EXPECT_FALSE(chip.PoweredDown());
    // The chip hears commands again only once its release time has passed.
    EXPECT_EQ(Command(chip, {0x9F}, 3), Bytes(3, 0xFF));
    Advance(W25Q::kReleaseTime);
    EXPECT_EQ(Command(chip, {0x9F}, 3), (Bytes{0xEF, 0x40, 0x17}));
    EXPECT_EQ(Status(chip), 0x00);  // the 0x06 sent while asleep was not heard
    EXPECT_EQ(Read(chip, 0, 1), Bytes{0x12});
}

TEST_F(W25QTest, APowerCycleClearsTheVolatileStateButKeepsTheArray) {
    W25Q chip;
    Program(chip, 0x40, {0x99});
    Command(chip, {0x06});
    Command(chip, WithAddress(0x20, 0x0000));  // an erase in progress is lost
    chip.PowerCycle();
    EXPECT_EQ(Status(chip), 0x00);
    Command(chip, {0xB9});
    chip.PowerCycle();
    EXPECT_FALSE(chip.PoweredDown());
    Advance(W25Q::kTypical.sectorErase);
    EXPECT_EQ(Read(chip, 0x40, 1), Bytes{0x99});
}

TEST_F(W25QTest, TheImageFileIsTheRawArrayAndOutlivesThePowerCut) {
    TempDir dir;
    std::string path = dir.File("spiflash.bin");
    std::string error;
    {
        W25Q chip(1u << 20);
        ASSERT_TRUE(chip.UseImage(path, &error)) << error;
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0);  // nothing is made until the chip is used
        Program(chip, 0x0AB00, {0xDE, 0xAD, 0xBE, 0xEF});
        EXPECT_EQ(FileBytes(path, 0x0AB00, 5), (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0xFF}));
        // A second page starts programming and the power goes before it completes.
        Command(chip, {0x06});
        Command(chip, WithAddress(0x02, 0x0AC00, {0x00, 0x00}));
        EXPECT_TRUE(chip.Busy());
    }
    {
        W25Q chip(1u << 20);
        ASSERT_TRUE(chip.UseImage(path, &error)) << error;
        EXPECT_EQ(Read(chip, 0x0AB00, 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
        EXPECT_EQ(Read(chip, 0x0AC00, 2), (Bytes{0xFF, 0xFF}));
        EXPECT_EQ(Read(chip, 0, 1), Bytes{0xFF});
        EXPECT_EQ(chip.Image()[0x0AB03], 0xEF);
    }
    // An image of another size belongs to another chip.
    W25Q bigger(2u << 20);
    EXPECT_FALSE(bigger.UseImage(path, &error));
    EXPECT_NE(error.find("1048576 bytes"), std::string::npos) << error;
}

TEST_F(W25QTest, UnknownCommandsAreUnmodelled) {
    W25Q chip;
    EXPECT_EXIT(Command(chip, {0x4B}, 8), ::testing::ExitedWithCode(3), "W25Q flash command 0x4B");
}

TEST(W25QWiring, ParsesTheWiringLine) {
    struct Case {
        const char *line;
        int spi, cs;
        uint32_t size, identity;
        Time program;
    } cases[] = {
        {"", 2, 50, 8u << 20, 0, 400 * kUs},
        {"cs=33 size=4M", 2, 33, 4u << 20, 0, 400 * kUs},
        {"spi=3 size=16M timing=slow", 3, 50, 16u << 20, 0, 10 * kMs},
        {"identity=EF4018", 2, 50, 16u << 20, 0xEF4018, 400 * kUs},
        {"identity=EF4019", 2, 50, 8u << 20, 0xEF4019, 400 * kUs},
        {"size=512K identity=c22017 timing=max", 2, 50, 512u << 10, 0xC22017, 3 * kMs},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        sim::W25QWiring w;
        std::string error;
        ASSERT_TRUE(sim::ParseW25QWiring(c.line, &w, &error)) << error;
        EXPECT_EQ(w.spi, c.spi);
        EXPECT_EQ(w.cs, c.cs);
        EXPECT_EQ(w.size, c.size);
        EXPECT_EQ(w.identity, c.identity);
        EXPECT_EQ(w.timing.pageProgram, c.program);
    }
    for (const char *bad :
         {"size=3M", "size=32M", "cs=65", "spi=4", "identity=XYZ", "timing=fast", "speed=1"}) {
        SCOPED_TRACE(bad);
        sim::W25QWiring w;
        std::string error;
        EXPECT_FALSE(sim::ParseW25QWiring(bad, &w, &error));
        EXPECT_FALSE(error.empty());
    }
}

// The chip on the shared bus (hardware SPI3, chip select on pin 50), driven through the HAL
// as the firmware's driver does: a settling byte, the identity, write enable, page program,
// the busy poll with pauses, read back.
class W25QOnTheBoard : public ::testing::Test {
protected:
    void SetUp() override {
        spitest::PowerOnBoard();
        std::string error;
        chip = sim::AttachW25Q(sim::TheMcu(), sim::W25QWiring{}, "", &error);
        ASSERT_TRUE(chip) << error;
        Init(SPI_BAUDRATEPRESCALER_2);
    }
    void Init(uint32_t prescaler) {
        if (spi.Instance) HAL_SPI_DeInit(&spi);
        spi = {};
        spi.Instance = SPI3;
        spi.Init = {SPI_MODE_MASTER,
                    SPI_DIRECTION_2LINES,
                    SPI_DATASIZE_8BIT,
                    SPI_POLARITY_LOW,
                    SPI_PHASE_1EDGE,
                    SPI_NSS_SOFT,
                    prescaler,
                    SPI_FIRSTBIT_MSB,
                    SPI_TIMODE_DISABLE,
                    SPI_CRCCALCULATION_DISABLE,
                    7,
                    SPI_CRC_LENGTH_DATASIZE,
                    SPI_NSS_PULSE_DISABLE};
        ASSERT_EQ(HAL_SPI_Init(&spi), HAL_OK);
    }
    void Select(bool on) {
        HAL_GPIO_WritePin(GPIOA, GPIO_PIN_15, on ? GPIO_PIN_RESET : GPIO_PIN_SET);
    }
    Bytes Transaction(const Bytes &out, int replies = 0) {
        Select(true);
        EXPECT_EQ(HAL_SPI_Transmit(&spi, out.data(), static_cast<uint16_t>(out.size()), 500),
                  HAL_OK);
        Bytes in(static_cast<size_t>(replies));
        if (replies) {
            EXPECT_EQ(HAL_SPI_Receive(&spi, in.data(), static_cast<uint16_t>(replies), 5000),
                      HAL_OK);
        }
        Select(false);
        return in;
    }
    // Polls status register 1 with a pause between polls until busy clears; the time taken.
    Time WaitWhileBusy(Time pause) {
        Time start = Now();
        for (;;) {
            Advance(pause);
            if (!(Transaction({0x05}, 1)[0] & 1)) return Now() - start;
        }
    }
    std::unique_ptr<W25Q> chip;
    SPI_HandleTypeDef spi = {};
};

TEST_F(W25QOnTheBoard, AnswersTheDriverAndTakesItsTimes) {
    uint8_t zero = 0;
    ASSERT_EQ(HAL_SPI_Transmit(&spi, &zero, 1, 500), HAL_OK);  // chip select high: nothing happens
    EXPECT_EQ(Transaction({0x9F}, 3), (Bytes{0xEF, 0x40, 0x17}));

    Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
    Transaction({0x06});
    Transaction(WithAddress(0x02, 0x123400, data));
    Time programming = WaitWhileBusy(50 * kUs);
    EXPECT_GE(programming, 400 * kUs);
    EXPECT_LT(programming, 500 * kUs);

    Transaction({0x06});
    Transaction(WithAddress(0x20, 0x124000));
    Time erasing = WaitWhileBusy(1000 * kUs);
    EXPECT_GE(erasing, 45 * kMs);
    EXPECT_LT(erasing, 47 * kMs);

    EXPECT_EQ(Transaction(WithAddress(0x03, 0x123400), 8), data);
    EXPECT_TRUE(chip->Violations().empty());
}

TEST_F(W25QOnTheBoard, AChipSelectRiseBeforeTheLastFrameHasLeftVoidsTheCommand) {
    Init(SPI_BAUDRATEPRESCALER_256);  // 93.75 kHz: a frame lasts 85 us
    Transaction({0x06});
    Select(true);
    Bytes head = WithAddress(0x02, 0x001000, {0x00});
    ASSERT_EQ(HAL_SPI_Transmit(&spi, head.data(), 5, 500), HAL_OK);
    HAL_REG8(SPI3->DR) = 0x00;  // a second data byte starts
    GPIOA->BSRR = GPIO_PIN_15;  // and chip select rises before it has left
    while (SPI3->SR & SPI_SR_BSY) {
    }
    (void)uint8_t(HAL_REG8(SPI3->DR));
    EXPECT_FALSE(chip->Busy());
    EXPECT_TRUE(chip->WriteEnabled());  // the program never ran
    EXPECT_EQ(Transaction(WithAddress(0x03, 0x001000), 1), Bytes{0xFF});
}

TEST_F(W25QOnTheBoard, TheWiringReplacesOrRemovesTheDefaultChip) {
    chip.reset();
    TempDir dir, otherDir;
    std::string boardDir = dir.File(""), otherBoard = otherDir.File("");
    boardDir.pop_back();
    otherBoard.pop_back();
    std::string error;
    ASSERT_TRUE(sim::AttachBoardW25Q(sim::TheMcu(), boardDir, &error)) << error;
    ASSERT_TRUE(sim::BoardW25Q());
    EXPECT_EQ(Transaction({0x9F}, 3), (Bytes{0xEF, 0x40, 0x17}));  // 8 MiB on pin 50

    // A 16 MiB chip with its select on pin 33 (PB12) takes its place.
    sim::WiringLine line;
    line.type = "w25q";
    line.args = "size=16M cs=33";
    line.settings = {{"size", "16M"}, {"cs", "33"}};
    line.boardDir = otherBoard;  // the default chip made an 8 MiB image in boardDir
    std::unique_ptr<sim::WiredPart> part = sim::MakeW25QPart(line, &error);
    ASSERT_TRUE(part) << error;
    EXPECT_EQ(sim::BoardW25Q()->Capacity(), 16u << 20);
    EXPECT_EQ(Transaction({0x9F}, 3), Bytes(3, 0xFF));  // nothing answers on pin 50 now
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_12, GPIO_PIN_SET);
    GPIO_InitTypeDef cs = {GPIO_PIN_12, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH, 0};
    HAL_GPIO_Init(GPIOB, &cs);
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_12, GPIO_PIN_RESET);
    Bytes out = {0x9F}, id(3);
    ASSERT_EQ(HAL_SPI_Transmit(&spi, out.data(), 1, 500), HAL_OK);
    ASSERT_EQ(HAL_SPI_Receive(&spi, id.data(), 3, 500), HAL_OK);
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_12, GPIO_PIN_SET);
    EXPECT_EQ(id, (Bytes{0xEF, 0x40, 0x18}));

    EXPECT_FALSE(sim::MakeW25QPart(line, &error));  // one chip per board
    part.reset();
    EXPECT_EQ(sim::BoardW25Q(), nullptr);

    line.args = "none";
    line.settings.clear();
    line.words = {"none"};
    ASSERT_TRUE(sim::AttachBoardW25Q(sim::TheMcu(), boardDir, &error)) << error;
    part = sim::MakeW25QPart(line, &error);
    ASSERT_TRUE(part) << error;
    EXPECT_EQ(sim::BoardW25Q(), nullptr);
    EXPECT_EQ(Transaction({0x9F}, 3), Bytes(3, 0xFF));
}

}  // namespace
