// A Winbond W25Q serial NOR flash (W25Q32, W25Q64, W25Q128: 4, 8 and 16 MiB) on an SPI bus,
// with the commands of the firmware's driver: 0x9F identity, 0x03 read, 0x06 and 0x04 write
// enable and disable, 0x02 page program, 0x20 4 KB sector erase, 0x05 status register 1,
// 0xB9 deep power-down and 0xAB release.
//
// Chip select frames each command. Program, erase, the write-enable latch and power-down
// take effect when chip select rises after whole bytes; a rise inside a byte voids the
// command. Program and erase then keep the chip busy for their time, during which only
// status reads are answered; their result reaches the array when they complete. In deep
// power-down only 0xAB is heard, and MISO floats.
//
// The array can live in a file, the raw image (byte i is the chip's byte at address i),
// mapped shared: every completed program and erase is in the file at once, so stopping the
// process is a power cut that keeps what was programmed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Spi.h"

namespace sim {

class Mcu;

class W25Q : public SpiDevice {
public:
    struct Timing {
        Time pageProgram, sectorErase;
    };
    static constexpr Timing kTypical{400 * kMicrosecond, 45 * kMillisecond};
    static constexpr Timing kMaximum{3 * kMillisecond, 400 * kMillisecond};  // the datasheet's
    // A chip slower than its datasheet allows, for the driver's busy time-outs.
    static constexpr Timing kSlow{10 * kMillisecond, 1000 * kMillisecond};
    // Leaving deep power-down takes this long after 0xAB before the chip hears commands.
    static constexpr Time kReleaseTime = 3 * kMicrosecond;

    // `capacity` is a power of two from 64 KiB to 16 MiB. The identity (manufacturer, memory
    // type, capacity code) is Winbond's for that size unless given.
    explicit W25Q(uint32_t capacity = 8u << 20, uint32_t identity = 0);
    // Unmaps the array without flushing anything more: a power cut.
    ~W25Q() override;
    W25Q(const W25Q &) = delete;
    W25Q &operator=(const W25Q &) = delete;

    // Keeps the array in the image file at `path`. An existing image must be the chip's
    // size; a missing one is created, erased, when the chip is first selected. Without an
    // image the array lives in memory. False, with the reason, when the file cannot be used.
    bool UseImage(const std::string &path, std::string *error);

    void Select(bool active) override;
    uint16_t Transfer(uint16_t mosi, const SpiFormat &format) override;
    void Interrupted() override;

    // The state a power cycle gives: write-enable latch clear, not busy (an operation in
    // progress is lost), not powered down. The array keeps its contents.
    void PowerCycle();

    uint32_t Capacity() const { return capacity_; }
    uint32_t Identity() const { return identity_; }
    void SetIdentity(uint32_t identity) { identity_ = identity; }
    void SetTiming(const Timing &timing) { timing_ = timing; }
    // The array, byte i at address i (created when needed).
    const uint8_t *Image();
    uint8_t Status() const { return static_cast<uint8_t>((busy_ ? 1 : 0) | (wel_ ? 2 : 0)); }
    bool Busy() const { return busy_; }
    bool WriteEnabled() const { return wel_; }
    bool PoweredDown() const { return poweredDown_; }
    uint32_t EraseCount(uint32_t sector) const { return eraseCounts_.at(sector); }
    // Bus rules the firmware broke (wrong frame format, commands while busy, ...).
    const std::vector<std::string> &Violations() const { return violations_; }

private:
    uint8_t Begin(uint8_t command);
    uint8_t Continue(uint8_t in);
    void Materialise();
    void Violation(const std::string &what);
    void Execute();
    void Complete();

    uint32_t capacity_;
    uint32_t identity_;
    Timing timing_ = kTypical;
    std::string path_;
    uint8_t *array_ = nullptr;
    std::vector<uint32_t> eraseCounts_;
    std::vector<std::string> violations_;

    // Volatile state.
    bool wel_ = false, busy_ = false, poweredDown_ = false;
    Time awakeAt_ = 0;  // when a release from power-down takes effect
    Scheduler::Handle busyEvent_ = 0;
    enum class Pending { kNone, kProgram, kErase } pending_ = Pending::kNone;
    uint32_t pendingAddress_ = 0;
    uint8_t pageData_[256] = {};
    bool pageWritten_[256] = {};

    // The command of the current selection.
    bool selected_ = false;
    bool void_ = false;  // ignored, or cut inside a byte: nothing more happens until deselect
    int count_ = 0;      // bytes since chip select fell
    uint8_t command_ = 0;
    uint32_t address_ = 0;
};

// One flash chip as the board's wiring describes it:
//   w25q [spi=1|2|3] [cs=PIN] [size=4M|8M|16M|BYTES] [identity=HEX] [timing=typical|max|slow]
//   w25q none
// spi is the BASIC bus name (2, the shared bus on hardware SPI3, by default), cs the physical
// pin of its chip select (50 by default), size 8M by default, the identity Winbond's for the
// size by default. Sizes take a K or M suffix.
struct W25QWiring {
    int spi = 2;
    int cs = 50;
    uint32_t size = 8u << 20;
    uint32_t identity = 0;
    W25Q::Timing timing = W25Q::kTypical;
};

// Reads the words after "w25q" on a wiring line; false with the reason on a bad word.
bool ParseW25QWiring(const std::string &args, W25QWiring *wiring, std::string *error);

// Builds the chip `wiring` describes with its array in the image file `imagePath` (memory
// only when empty) and puts it on its bus. Null, with the reason, when the image is unusable.
std::unique_ptr<W25Q> AttachW25Q(Mcu &mcu, const W25QWiring &wiring, const std::string &imagePath,
                                 std::string *error);

// The board's own flash chip. At power-on the board gets the default one (AttachBoardW25Q: an
// 8 MiB chip on the shared bus with chip select on pin 50, its array in DIR/spiflash.bin); a
// "w25q" line of the wiring then takes its place, and "w25q none" leaves the board without.
bool AttachBoardW25Q(Mcu &mcu, const std::string &boardDir, std::string *error);
W25Q *BoardW25Q();

struct WiringLine;
class WiredPart;
// The wiring's maker for "w25q" lines (the array goes in spiflash.bin beside the wiring file).
std::unique_ptr<WiredPart> MakeW25QPart(const WiringLine &line, std::string *error);

}  // namespace sim
