// Fuzz target: arbitrary contents of the internal flash at power-on. The option page, the
// saved-variable page and the program area start from a board that has options, saved
// variables and a program (or erased, or zeroed: the first byte chooses per area), and
// the input's patches then overwrite any bytes of them. After power-on a few lines
// that read the stored data are typed (the second byte chooses which).
#include <cstring>

#include "Flash.h"
#include "FuzzBoard.h"

namespace {

constexpr uint32_t kFlashBase = 0x08000000u;
constexpr uint32_t kPage = 2048;

struct Area {
    uint32_t offset, size;
};
// Option page, saved-variable page, program area (the first 64 KB of it: where a stored
// program lies).
const Area kAreas[] = {
    {FLASH_OPTIONS_ADDR - kFlashBase, kPage},
    {FLASH_SAVED_VAR_ADDR - kFlashBase, kPage},
    {PROG_FLASH_ADDR - kFlashBase, 0x10000},
};
constexpr int kAreaCount = 3;

const char *const kProgram =
    "' a stored program\r\n"
    "DIM t(3): s$ = \"text\"\r\n"
    "FOR i = 1 TO 3: t(i) = i * i: NEXT i\r\n"
    "PRINT t(3); s$; Fn(2)\r\n"
    "GOSUB L1\r\n"
    "END\r\n"
    "L1: PRINT \"in gosub\": RETURN\r\n"
    "FUNCTION Fn(x)\r\n"
    "  Fn = x * 2\r\n"
    "END FUNCTION\r\n";

const char *const kReaders[] = {
    "LIST\r",        "VAR RESTORE: PRINT a; b$; c%\r",
    "RUN\r",         "MEMORY\r",
    "OPTION LIST\r", "CONTINUE\r",
    "LIST ALL\r",    "NEW\r",
};

std::vector<uint8_t> base[kAreaCount];

// The board whose pages the inputs start from: a program, an option and saved variables.
void MakeBase() {
    fuzz::Session session;
    session.StoreProgram(kProgram);
    session.Type("OPTION TAB 4\r");
    session.Type("a = 1.5: b$ = \"saved\": c% = 7: VAR SAVE a, b$, c%\r");
    session.Run();
    for (int i = 0; i < kAreaCount; i++) {
        const uint8_t *from = session.Flash() + kAreas[i].offset;
        base[i].assign(from, from + kAreas[i].size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    MakeBase();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 8192) return -1;
    const uint8_t *p = data, *end = data + size;
    auto next = [&]() -> int { return p < end ? *p++ : 0; };
    fuzz::Session session;
    uint8_t *flash = session.Flash();
    int bases = next();
    for (int i = 0; i < kAreaCount; i++) {
        uint8_t *area = flash + kAreas[i].offset;
        switch ((bases >> (2 * i)) & 3) {
            case 1: std::memset(area, 0xFF, kAreas[i].size); break;
            case 2: std::memset(area, 0x00, kAreas[i].size); break;
            default: std::memcpy(area, base[i].data(), kAreas[i].size); break;
        }
    }
    int readers = next();
    // Patches: area, offset (two bytes, little-endian), length, then the bytes.
    while (p < end) {
        const Area &a = kAreas[next() % kAreaCount];
        uint32_t offset = static_cast<uint32_t>(next());
        offset = (offset | static_cast<uint32_t>(next()) << 8) % a.size;
        uint32_t length = static_cast<uint32_t>(next());
        for (uint32_t k = 0; k < length && p < end; k++) {
            auto b = static_cast<uint8_t>(next());
            if (offset + k < a.size) flash[a.offset + offset + k] = b;
        }
    }
    for (int i = 0; i < 8; i++) {
        if (readers & (1 << i)) session.Type(kReaders[i]);
    }
    session.Run();
    return 0;
}
