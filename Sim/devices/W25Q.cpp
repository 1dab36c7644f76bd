/*
 * Simulates a SPI NOR flash chip one frame at a time. Select opens a command, Transfer hands its
 * bytes to Begin and then Continue, and releasing chip select runs Execute. Programs and erases
 * are only scheduled there; Complete changes the array when their time is up. Once void_ is set,
 * the rest of a command is ignored until the next select. The array is a memory mapping made on
 * first use, and the functions at the end parse the wiring and keep track of the one chip the
 * board has.
 */
#include "W25Q.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>

#include "Mcu.h"
#include "Wiring.h"

namespace sim {

namespace {

constexpr uint32_t kPage = 256, kSector = 4096;

// The address masks with capacity_ - 1 work only for a power of two, and 16 MiB is the most a
// three-byte address can reach.
bool ValidCapacity(uint32_t bytes) {
    return bytes >= (64u << 10) && bytes <= (16u << 20) && (bytes & (bytes - 1)) == 0;
}

// Exact for the powers of two passed here: 4 MiB gives 22, or 0x16, so the default identity
// becomes 0xEF4016.
int Log2(uint32_t v) {
    int n = 0;
    while (v > 1) {
        v >>= 1;
        n++;
    }
    return n;
}

// Prints the text for errno, so the caller must reach this with errno still describing the
// failure.
[[noreturn]] void Fatal(const std::string &path, const char *what) {
    std::fprintf(stderr, "tarvik: SPI flash image %s: %s: %s\n", path.c_str(), what,
                 std::strerror(errno));
    std::exit(2);
}

}  // namespace

W25Q::W25Q(uint32_t capacity, uint32_t identity) : capacity_(capacity), identity_(identity) {
    if (!ValidCapacity(capacity)) {
        std::fprintf(stderr, "tarvik: no W25Q flash chip has %u bytes\n", capacity);
        std::abort();
    }
    // Winbond's W25Q..JV family: manufacturer EF, memory type 40, capacity code log2(bytes).
    if (identity_ == 0) identity_ = 0xEF4000u | static_cast<uint32_t>(Log2(capacity));
    // One count per 4096-byte sector. The counts belong to this object and are not stored in the
    // image.
    eraseCounts_.assign(capacity / kSector, 0);
}

// The scheduled event captures this, so it must be cancelled before the object goes away.
W25Q::~W25Q() {
    TheMcu().sched.Cancel(busyEvent_);
    if (array_) munmap(array_, capacity_);
}

// Checks the size early so that a wrong file gives an error message here instead of ending the
// process in Materialise. A missing or empty file is accepted and filled on first use; a file of
// the right size is mapped at once.
bool W25Q::UseImage(const std::string &path, std::string *error) {
    path_ = path;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;  // made when the chip is first used
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (st.st_size != 0 && st.st_size != static_cast<off_t>(capacity_)) {
        *error = path + " is " + std::to_string(st.st_size) + " bytes, not the " +
                 std::to_string(capacity_) +
                 " of the SPI flash chip (the wiring's w25q line sets its size)";
        return false;
    }
    if (st.st_size != 0) Materialise();
    return true;
}

// Does nothing once the array exists, so callers can use it freely. Without a path the contents
// live only in memory; with one, the shared mapping carries every change to the file.
void W25Q::Materialise() {
    if (array_) return;
    bool fresh = true;
    if (path_.empty()) {
        void *p =
            mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) Fatal("(memory)", "cannot map");
        array_ = static_cast<uint8_t *>(p);
    } else {
        int fd = open(path_.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0) Fatal(path_, "cannot open");
        off_t size = lseek(fd, 0, SEEK_END);
        fresh = size == 0;
        // The file needs its full length before it is mapped, because touching pages past its end
        // would raise SIGBUS. The new bytes read as zero, so the fill with 0xFF below is still
        // needed.
        if (fresh && ftruncate(fd, capacity_) != 0) Fatal(path_, "cannot size");
        if (!fresh && size != static_cast<off_t>(capacity_)) {
            // No system call has failed here, so errno is set by hand for Fatal to print.
            errno = EINVAL;
            Fatal(path_, "not the chip's size");
        }
        void *p = mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // The mapping stays valid after the descriptor is closed.
        close(fd);
        if (p == MAP_FAILED) Fatal(path_, "cannot map");
        array_ = static_cast<uint8_t *>(p);
    }
    if (fresh) std::memset(array_, 0xFF, capacity_);  // a new chip comes erased
}

const uint8_t *W25Q::Image() {
    Materialise();
    return array_;
}

// Every violation is recorded, but the same text is printed only once per process, even across
// several chips.
void W25Q::Violation(const std::string &what) {
    violations_.push_back(what);
    static std::set<std::string> warned;
    if (warned.insert(what).second) std::fprintf(stderr, "tarvik: W25Q flash: %s\n", what.c_str());
}

// Selecting resets all state of the previous command. Releasing acts only if the chip was
// selected, and runs the command only if at least one byte arrived and nothing voided it.
void W25Q::Select(bool active) {
    if (active) {
        Materialise();
        selected_ = true;
        void_ = false;
        count_ = 0;
        command_ = 0;
        address_ = 0;
        return;
    }
    if (!selected_) return;
    selected_ = false;
    if (!void_ && count_ > 0) Execute();
}

// Loses only the command being sent; a program or erase already scheduled still completes.
void W25Q::Interrupted() {
    if (selected_) void_ = true;
}

uint16_t W25Q::Transfer(uint16_t mosi, const SpiFormat &format) {
    if (!selected_ || void_) return 0xFF;
    // Modes 0 and 3 are both accepted. A wrong frame voids the whole command, so releasing chip
    // select will not execute a half-understood one.
    if (format.bits != 8 || format.mode == 1 || format.mode == 2 || format.lsbFirst) {
        char text[96];
        std::snprintf(text, sizeof text, "a %d-bit frame in SPI mode %d%s: the command is lost",
                      format.bits, format.mode, format.lsbFirst ? ", LSB first" : "");
        Violation(text);
        void_ = true;
        return 0xFF;
    }
    auto in = static_cast<uint8_t>(mosi);
    count_++;
    return count_ == 1 ? Begin(in) : Continue(in);
}

// The command byte. The chip does not drive MISO while it takes it.
uint8_t W25Q::Begin(uint8_t command) {
    bool asleep = poweredDown_ || Now() < awakeAt_;
    // Asleep, the chip hears only 0xAB; busy, only the status read 0x05. In deep power-down other
    // commands are dropped without a violation, while those sent when busy or still waking are
    // reported.
    if ((asleep && command != 0xAB) || (busy_ && command != 0x05)) {
        if (!poweredDown_) {
            char text[96];
            std::snprintf(text, sizeof text, "command 0x%02X while %s: ignored", command,
                          busy_ ? "busy" : "leaving deep power-down");
            Violation(text);
        }
        void_ = true;
        return 0xFF;
    }
    static constexpr uint8_t kKnown[] = {0x9F, 0x03, 0x06, 0x04, 0x02, 0x20, 0x05, 0xB9, 0xAB};
    if (std::find(std::begin(kKnown), std::end(kKnown), command) == std::end(kKnown)) {
        Unmodelled("W25Q flash command 0x%02X", command);
        void_ = true;
        return 0xFF;
    }
    command_ = command;
    // Bytes left marked by an earlier program would otherwise be written again. A program still in
    // progress is not disturbed, because the busy check has already refused this command.
    if (command == 0x02) std::memset(pageWritten_, 0, sizeof pageWritten_);
    return 0xFF;
}

// The bytes after the command. Each frame's MISO comes from the bytes before it: the
// address is complete after the fourth byte.
uint8_t W25Q::Continue(uint8_t in) {
    // The command is byte 1, so bytes 2 to 4 carry the address. Cases that break out of the switch
    // shift their byte into address_ below.
    bool addressing = count_ <= 4;
    switch (command_) {
        case 0x9F: {
            // An identity of 0xEF4017 comes out as EF, 40, 17, and then 0xFF for as long as the
            // clock runs.
            int i = count_ - 2;
            return i < 3 ? static_cast<uint8_t>(identity_ >> (16 - 8 * i)) : 0xFF;
        }
        // Worked out afresh for each frame, so one long command can poll until the chip is no
        // longer busy.
        case 0x05: return Status();
        case 0x03:
            if (addressing) break;
            // Reading past the last byte carries on from address 0.
            return array_[address_++ & (capacity_ - 1)];
        case 0x02:
            if (addressing) break;
            {
                // Data wraps inside the 256-byte page; a later byte for the same place wins.
                uint32_t at = (address_ + static_cast<uint32_t>(count_ - 5)) % kPage;
                // Byte 5 is the first data byte. From address 0x0001F0, sixteen bytes fill offsets
                // 0xF0 to 0xFF and the seventeenth goes to offset 0.
                pageData_[at] = in;
                pageWritten_[at] = true;
            }
            return 0xFF;
        case 0x20:
            if (addressing) break;
            return 0xFF;
        case 0xAB:
            // Three dummy bytes, then the device ID (one below the capacity code).
            return addressing ? 0xFF : static_cast<uint8_t>((identity_ & 0xFFu) - 1);
        default: return 0xFF;
    }
    // The high byte comes first: 01, 23, 45 give 0x012345.
    address_ = (address_ << 8 | in) & 0xFFFFFFu;
    return 0xFF;
}

// Runs when chip select is released, so a command cut short before then has no effect. Reads have
// already done their work in Continue and fall to the default.
void W25Q::Execute() {
    switch (command_) {
        case 0x06: wel_ = true; break;
        case 0x04: wel_ = false; break;
        case 0x02:
        case 0x20: {
            bool program = command_ == 0x02;
            if (count_ < (program ? 5 : 4)) break;  // the address or the data is missing
            // Complete clears wel_, so each program or erase needs its own 0x06 first.
            if (!wel_) {
                Violation(program ? "page program without write enable: ignored"
                                  : "sector erase without write enable: ignored");
                break;
            }
            pending_ = program ? Pending::kProgram : Pending::kErase;
            // Rounds down to the page or sector: 0x012345 becomes 0x012300 for a program and
            // 0x012000 for an erase. The offset within the page is not lost, since Continue has
            // already placed the data by it.
            pendingAddress_ = address_ & (capacity_ - 1) & ~((program ? kPage : kSector) - 1);
            busy_ = true;
            busyEvent_ = TheMcu().sched.After(program ? timing_.pageProgram : timing_.sectorErase,
                                              [this](Time) { Complete(); });
            break;
        }
        case 0xB9: poweredDown_ = true; break;
        case 0xAB:
            // The wake-up delay starts only if the chip was really down; on an awake chip 0xAB
            // just reads the device ID.
            if (poweredDown_) {
                poweredDown_ = false;
                awakeAt_ = Now() + kReleaseTime;
            }
            break;
        default: break;
    }
}

// Works from pending_ and pendingAddress_, not command_ and address_, because status polls
// overwrite those while the chip is busy.
void W25Q::Complete() {
    if (pending_ == Pending::kProgram) {
        for (uint32_t i = 0; i < kPage; i++) {
            // Programming only clears bits.
            if (pageWritten_[i]) array_[pendingAddress_ + i] &= pageData_[i];
        }
    } else if (pending_ == Pending::kErase) {
        std::memset(array_ + pendingAddress_, 0xFF, kSector);
        eraseCounts_[pendingAddress_ / kSector]++;
    }
    pending_ = Pending::kNone;
    busy_ = false;
    wel_ = false;
}

// Cancelling the event drops an unfinished program or erase whole, leaving the array as it was
// before. The array, erase counts and recorded violations are kept.
void W25Q::PowerCycle() {
    TheMcu().sched.Cancel(busyEvent_);
    pending_ = Pending::kNone;
    busy_ = wel_ = poweredDown_ = false;
    awakeAt_ = 0;
    void_ = true;  // a command needs a fresh chip-select fall
}

// Fills a local copy and assigns it only at the end, so *wiring is unchanged after an error. If a
// setting is repeated, the last one wins. A word without an equals sign counts as a key with an
// empty value, which every known setting refuses.
bool ParseW25QWiring(const std::string &args, W25QWiring *wiring, std::string *error) {
    W25QWiring w;
    bool sizeGiven = false;
    std::istringstream words(args);
    std::string word;
    while (words >> word) {
        size_t eq = word.find('=');
        std::string key = word.substr(0, eq),
                    value = eq == std::string::npos ? "" : word.substr(eq + 1);
        char *end = nullptr;
        if (key == "spi" || key == "cs") {
            long n = std::strtol(value.c_str(), &end, 10);
            bool ok = !value.empty() && *end == 0 &&
                      (key == "spi" ? n >= 1 && n <= 3 : n >= 1 && n <= 64);
            if (!ok) {
                *error = "w25q: " + key +
                         (key == "spi" ? " must be 1, 2 or 3" : " must be a pin 1 to 64");
                return false;
            }
            (key == "spi" ? w.spi : w.cs) = static_cast<int>(n);
        } else if (key == "size") {
            unsigned long n = std::strtoul(value.c_str(), &end, 10);
            // 4M becomes 4 shifted left by 20, or 4194304. Only one suffix letter is skipped, so
            // 64KB fails the end check below.
            int shift = *end == 'K' || *end == 'k' ? 10 : *end == 'M' || *end == 'm' ? 20 : 0;
            if (shift) {
                n <<= shift;
                end++;
            }
            // The range test comes before the cast, which could otherwise cut a huge number down
            // to a valid size.
            if (value.empty() || *end != 0 || n > UINT32_MAX ||
                !ValidCapacity(static_cast<uint32_t>(n))) {
                *error = "w25q: size must be a power of two from 64K to 16M";
                return false;
            }
            w.size = static_cast<uint32_t>(n);
            sizeGiven = true;
        } else if (key == "identity") {
            unsigned long n = std::strtoul(value.c_str(), &end, 16);
            if (value.empty() || *end != 0 || n == 0 || n > 0xFFFFFF) {
                *error = "w25q: identity must be three bytes in hexadecimal, as EF4017";
                return false;
            }
            w.identity = static_cast<uint32_t>(n);
        } else if (key == "timing") {
            if (value == "typical") {
                w.timing = W25Q::kTypical;
            } else if (value == "max") {
                w.timing = W25Q::kMaximum;
            } else if (value == "slow") {
                w.timing = W25Q::kSlow;
            } else {
                *error = "w25q: timing must be typical, max or slow";
                return false;
            }
        } else {
            *error = "w25q: unknown setting " + word;
            return false;
        }
    }
    // A Winbond identity without a size gives the size its capacity code stands for.
    uint32_t code = w.identity & 0xFFu;
    // Identity EF4017 has code 0x17, or 23, giving 8 MiB. Codes 16 to 24 match the sizes
    // ValidCapacity accepts. Testing after the loop lets an explicit size win wherever it stands
    // in the line.
    if (!sizeGiven && (w.identity >> 8) == 0xEF40u && code >= 16 && code <= 24) w.size = 1u << code;
    *wiring = w;
    return true;
}

// The caller owns the returned chip. If the image is refused, null is returned before the bus is
// touched. An empty imagePath gives a chip that lives only in memory.
std::unique_ptr<W25Q> AttachW25Q(Mcu &mcu, const W25QWiring &wiring, const std::string &imagePath,
                                 std::string *error) {
    auto chip = std::make_unique<W25Q>(wiring.size, wiring.identity);
    chip->SetTiming(wiring.timing);
    if (!imagePath.empty() && !chip->UseImage(imagePath, error)) return nullptr;
    // BASIC SPI is SPI1, BASIC SPI2 the shared bus on SPI3, BASIC SPI3 is SPI2.
    Spi &bus = wiring.spi == 1 ? mcu.spi1 : wiring.spi == 3 ? mcu.spi2 : mcu.spi3;
    bus.Attach(chip.get(), wiring.cs);
    return chip;
}

namespace {

// The default chip, and the one the board has now. Neither is destroyed when the process
// ends: stopping tarvik is a power cut, and the mapped array already holds everything.
W25Q *defaultChip = nullptr;
// Does not own the chip: it points to defaultChip, to the one inside a WiredW25Q, or to nothing.
W25Q *boardChip = nullptr;
int wiredChips = 0;

// Owns a wired chip and registers it as the board's. The chip may be null, for a board wired with
// none; such a part still counts in wiredChips, so a second w25q line is refused.
class WiredW25Q : public WiredPart {
public:
    explicit WiredW25Q(std::unique_ptr<W25Q> chip) : chip_(std::move(chip)) {
        wiredChips++;
        boardChip = chip_.get();
    }
    ~WiredW25Q() override {
        wiredChips--;
        // Cleared only if it still points here, as AttachBoardW25Q may have put another chip in
        // its place.
        if (boardChip == chip_.get()) boardChip = nullptr;
    }

private:
    std::unique_ptr<W25Q> chip_;
};

}  // namespace

// The old default chip goes first, and both pointers stay null if the new one cannot be attached.
bool AttachBoardW25Q(Mcu &mcu, const std::string &boardDir, std::string *error) {
    delete defaultChip;
    defaultChip = boardChip = nullptr;
    std::unique_ptr<W25Q> chip = AttachW25Q(mcu, W25QWiring{}, boardDir + "/spiflash.bin", error);
    if (!chip) return false;
    defaultChip = boardChip = chip.release();
    return true;
}

W25Q *BoardW25Q() {
    return boardChip;
}

std::unique_ptr<WiredPart> MakeW25QPart(const WiringLine &line, std::string *error) {
    if (wiredChips > 0) {
        *error = "w25q: the board has one SPI flash chip";
        return nullptr;
    }
    W25QWiring wiring;
    bool none = line.settings.empty() && line.words.size() == 1 && line.words[0] == "none";
    // Parsed before the default chip is removed, so a faulty line leaves that chip in place.
    if (!none && !ParseW25QWiring(line.args, &wiring, error)) return nullptr;
    // The wiring's chip takes the default one's place.
    if (boardChip == defaultChip) boardChip = nullptr;
    // Must follow the comparison above, which needs the old pointer. Deleting the default chip
    // also unmaps it before the wired chip opens an image, which has the same file name.
    delete defaultChip;
    defaultChip = nullptr;
    std::unique_ptr<W25Q> chip;
    if (!none) {
        chip = AttachW25Q(TheMcu(), wiring, line.boardDir + "/spiflash.bin", error);
        if (!chip) return nullptr;
    }
    return std::make_unique<WiredW25Q>(std::move(chip));
}

}  // namespace sim
