// The file system on the SPI flash chip and the file commands. The chip (a Winbond W25Q32,
// W25Q64 or W25Q128) sits on the shared SPI bus with its chip select on the OPTION FLASH pin;
// littlefs keeps the files on it in 4 KB blocks, one erase sector each, read and programmed
// in 256-byte pages. Programs are kept in files as the text LIST shows, lines ended by CR LF.
//
// Everything runs in the foreground. The only interrupt work is the 1 ms tick that counts
// flashtimer for the limits of the busy polls.
#include "FileIO.h"

#include <csetjmp>
#include <cstring>

#include "Commands.h"
#include "External.h"
#include "Flash.h"
#include "Functions.h"
#include "Memory.h"
#include "SPI.h"
#include "SerialFileIO.h"
#include "Tarvik.h"
#include "Timers.h"
#include "VQ_Misc.h"
#include "main.h"
#include "stm32l4xx_hal.h"

lfs_t lfs;
lfs_file_t file;

namespace {

// ---- The chip ---------------------------------------------------------------------------

constexpr uint8_t CMD_READ = 0x03, CMD_PAGE_PROGRAM = 0x02, CMD_SECTOR_ERASE = 0x20,
                  CMD_WRITE_ENABLE = 0x06, CMD_READ_STATUS = 0x05, CMD_READ_ID = 0x9F,
                  CMD_POWER_DOWN = 0xB9, CMD_RELEASE = 0xAB;
constexpr uint8_t STATUS_BUSY = 0x01;
constexpr uint32_t COMMAND_TIMEOUT = 500, DATA_TIMEOUT = 5000;  // ms of the HAL tick
constexpr unsigned int RELEASE_TIME = 5;  // us; the chip needs 3 after leaving power-down

int FlashPin;    // the chip select, claimed at start-up
bool chipFound;  // start-up found a compatible chip on it

void Select(void) {
    PinSetBit(FlashPin, PIN_LOW);
}
void Deselect(void) {
    PinSetBit(FlashPin, PIN_HIGH);
}

// The command byte and the 24-bit address, most significant byte first.
void SendCommand(uint8_t command, uint32_t address) {
    uint8_t bytes[4] = {command, static_cast<uint8_t>(address >> 16),
                        static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    HAL_SPI_Transmit(&hspi3, bytes, 4, COMMAND_TIMEOUT);
}

// A command of one byte in a frame of its own. The bus is shared with the display and
// user devices, so each command first loads the flash chip's settings.
void SimpleCommand(uint8_t command) {
    SPISpeedSet(SPI_DEVICE_FLASH);
    Select();
    HAL_SPI_Transmit(&hspi3, &command, 1, COMMAND_TIMEOUT);
    Deselect();
}

// Waits for the end of a program or erase: 0 when the chip is ready, -1 once it has been
// busy for more than limit ms.
int WaitWhileBusy(unsigned int pause, unsigned int limit) {
    flashtimer = 0;
    for (;;) {
        uSec(pause);
        SPISpeedSet(SPI_DEVICE_FLASH);
        Select();
        uint8_t command = CMD_READ_STATUS, status = 0;
        HAL_SPI_Transmit(&hspi3, &command, 1, COMMAND_TIMEOUT);
        HAL_SPI_Receive(&hspi3, &status, 1, COMMAND_TIMEOUT);
        Deselect();
        if (!(status & STATUS_BUSY)) return 0;
        if (flashtimer > limit) return -1;
    }
}

int lsspi_flash_read(uint8_t *buffer, uint32_t address, uint32_t length) {
    SPISpeedSet(SPI_DEVICE_FLASH);
    Select();
    SendCommand(CMD_READ, address);
    HAL_SPI_Receive(&hspi3, buffer, static_cast<uint16_t>(length), DATA_TIMEOUT);
    Deselect();
    return 0;
}

// Programs within one 256-byte page (the chip wraps at the page's end).
int lsspi_flash_write(const uint8_t *buffer, uint32_t address, uint32_t length) {
    SimpleCommand(CMD_WRITE_ENABLE);
    SPISpeedSet(SPI_DEVICE_FLASH);
    Select();
    SendCommand(CMD_PAGE_PROGRAM, address);
    HAL_SPI_Transmit(&hspi3, buffer, static_cast<uint16_t>(length), DATA_TIMEOUT);
    Deselect();
    return WaitWhileBusy(50, 4);
}

int lsspi_flash_erase_sector(uint32_t address) {
    SimpleCommand(CMD_WRITE_ENABLE);
    SPISpeedSet(SPI_DEVICE_FLASH);
    Select();
    SendCommand(CMD_SECTOR_ERASE, address);
    Deselect();
    return WaitWhileBusy(1000, 400);
}

// ---- The block device of littlefs -------------------------------------------------------

// littlefs never makes a request outside these rules: one that breaks them is a fault of the
// firmware, and the board stops.
void Require(bool ok) {
    if (!ok) BoardHalt("assertion failed: file system block device request out of range");
}

int fs_flash_read(const struct lfs_config *c, lfs_block_t block, lfs_off_t off, void *buffer,
                  lfs_size_t size) {
    Require(off % c->read_size == 0 && size % c->read_size == 0 && block < c->block_count);
    return lsspi_flash_read(static_cast<uint8_t *>(buffer), block * c->block_size + off, size);
}

int fs_flash_prog(const struct lfs_config *c, lfs_block_t block, lfs_off_t off, const void *buffer,
                  lfs_size_t size) {
    Require(off % c->prog_size == 0 && size % c->prog_size == 0 && block < c->block_count);
    return lsspi_flash_write(static_cast<const uint8_t *>(buffer), block * c->block_size + off,
                             size);
}

int fs_flash_erase(const struct lfs_config *c, lfs_block_t block) {
    Require(block < c->block_count);
    return lsspi_flash_erase_sector(block * c->block_size);
}

int fs_flash_sync(const struct lfs_config *) {
    return 0;
}

uint8_t FlashReadBuffer[256];
uint8_t FlashProgBuffer[256];
uint8_t FlashLookBuffer[128];
uint8_t FlashFileBuffer[256];

// block_count is set from the chip's capacity at start-up.
struct lfs_config cfg = {
    .context = nullptr,
    .read = fs_flash_read,
    .prog = fs_flash_prog,
    .erase = fs_flash_erase,
    .sync = fs_flash_sync,
    .read_size = 256,
    .prog_size = 256,
    .block_size = 4096,
    .block_count = 0,
    .lookahead = 1024,
    .read_buffer = FlashReadBuffer,
    .prog_buffer = FlashProgBuffer,
    .lookahead_buffer = FlashLookBuffer,
    .file_buffer = FlashFileBuffer,
};

lfs_dir_t dir;
struct lfs_info info;

bool mounted;     // the file system is there to use
bool handleOpen;  // `file` is open
bool dirOpen;     // `dir` is open (FILES, or a DIR$ listing in progress)

constexpr int MAX_NAME = 32;  // the longest file name (the message has always said 31)

// ---- Names and patterns -----------------------------------------------------------------

// A program's file name (in a buffer of STRINGSIZE bytes): ".bas" is added to a name without
// a '.'. A name that is already too long is refused first, so the extension always fits.
char *ProgramFileName(char *name) {
    CheckFileNameLength(name);
    if (!std::strchr(name, '.')) std::strcat(name, ".bas");
    CheckFileNameLength(name);
    return name;
}

int get_achar(int c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

// The whole name against the whole pattern, letter case ignored: '?' takes exactly one
// character, '*' any run of them, so a run of wildcards skips at least as many characters as
// it holds '?'s. When the text after a '*' fails, the '*' takes one character more and the
// text is tried again from there; only the last '*' needs trying again (whatever an earlier
// one took, the later one can take instead), which keeps the time to the name's length
// times the pattern's.
bool pattern_matching(const char *pattern, const char *name) {
    const char *retryPattern = nullptr, *retryName = nullptr;
    while (*name) {
        if (*pattern == '*') {
            retryPattern = ++pattern;
            retryName = name;
        } else if (*pattern == '?' || get_achar(static_cast<unsigned char>(*pattern)) ==
                                          get_achar(static_cast<unsigned char>(*name))) {
            pattern++;
            name++;
        } else if (retryPattern) {
            pattern = retryPattern;
            name = ++retryName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') pattern++;
    return *pattern == 0;
}

void OpenRootDir(void) {
    if (dirOpen) {
        dirOpen = false;
        lfs_dir_close(&lfs, &dir);
    }
    errorcheck(lfs_dir_open(&lfs, &dir, "/"));
    dirOpen = true;
}

void CloseRootDir(void) {
    if (!dirOpen) return;
    dirOpen = false;
    errorcheck(lfs_dir_close(&lfs, &dir));
}

// The next regular file whose name matches the pattern, false at the end of the directory.
bool NextMatch(const char *pattern) {
    for (;;) {
        int found = lfs_dir_read(&lfs, &dir, &info);
        errorcheck(found);
        if (found <= 0) return false;
        if (info.type == LFS_TYPE_REG && pattern_matching(pattern, info.name)) return true;
    }
}

// SAVE, VQ.BOOTCOUNT and XMODEM open the one file handle; a numbered file holds it.
void OpenForStatement(const char *name, int flags) {
    if (FileFnbr) error("Already open");
    OpenFileHandle(name, flags);
}

void WriteText(const char *text) {
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n; i++) errorcheck(lfs_file_write(&lfs, &file, text + i, 1));
}

// ---- Start-up -----------------------------------------------------------------------------

// The chip's JEDEC identity: manufacturer, memory type and capacity code.
uint32_t ReadIdentity(void) {
    Deselect();
    Select();
    uint8_t command = CMD_READ_ID, id[3] = {};
    HAL_SPI_Transmit(&hspi3, &command, 1, COMMAND_TIMEOUT);
    HAL_SPI_Receive(&hspi3, id, 3, COMMAND_TIMEOUT);
    Deselect();
    return static_cast<uint32_t>(id[0]) << 16 | static_cast<uint32_t>(id[1]) << 8 | id[2];
}

// Mounts (formatting a chip that holds no file system) and counts the start-up.
void MountAndCount(void) {
    if (lfs_mount(&lfs, &cfg) != 0) {
        errorcheck(lfs_format(&lfs, &cfg));
        errorcheck(lfs_mount(&lfs, &cfg));
    }
    mounted = true;
    OpenFileHandle("bootcount", LFS_O_RDWR | LFS_O_CREAT);
    uint8_t bytes[4] = {};
    errorcheck(lfs_file_read(&lfs, &file, bytes, 4));
    uint32_t count = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                     static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    count++;
    for (int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(count >> (8 * i));
    errorcheck(lfs_file_rewind(&lfs, &file));
    errorcheck(lfs_file_write(&lfs, &file, bytes, 4));
    CloseFileHandle();
}

jmp_buf outerMark;

}  // namespace

// ---- Shared with the file numbers and XMODEM ----------------------------------------------

bool FileSystemReady(void) {
    return mounted;
}

void CheckFileSystem(void) {
    if (!mounted) error("Flash not enabled");
}

void CheckFileNameLength(const char *name) {
    if (std::strlen(name) > MAX_NAME) error("File name > 31 characters");
}

void errorcheck(int code) {
    switch (code) {
        case LFS_ERR_IO: error("Error during device operation");
        case LFS_ERR_CORRUPT: error("Corrupted");
        case LFS_ERR_NOENT: error("File not found");
        case LFS_ERR_EXIST: error("Entry already exists");
        case LFS_ERR_NOTDIR: error("Entry is not a directory");
        case LFS_ERR_ISDIR: error("Entry is a directory");
        case LFS_ERR_NOTEMPTY: error("Directory is not empty");
        case LFS_ERR_BADF: error("Bad file number");
        case LFS_ERR_FBIG: error("File too large");
        case LFS_ERR_INVAL: error("Invalid parameter");
        case LFS_ERR_NOSPC: error("No space left on device");
        case LFS_ERR_NOMEM: error("No more memory available");
        // The chip stayed busy past its time limit: the operation cannot be trusted.
        case -1: error("Error during device operation");
        default: break;
    }
}

void OpenFileHandle(const char *name, int flags) {
    if (handleOpen) CloseFileHandle();
    errorcheck(lfs_file_open(&lfs, &file, name, flags));
    handleOpen = true;
}

void FlashPowerDown(void) {
    if (chipFound) SimpleCommand(CMD_POWER_DOWN);
}

void FlashRelease(void) {
    if (!chipFound) return;
    SimpleCommand(CMD_RELEASE);
    uSec(RELEASE_TIME);
}

void CloseFileHandle(void) {
    if (!handleOpen) return;
    handleOpen = false;
    errorcheck(lfs_file_close(&lfs, &file));
}

void InitFlash(void) {
    if (Option.FlashCS == 0) return;
    FlashPin = Option.FlashCS;
    SPI2on();
    OpenSpiChannel();
    SPISpeedSet(SPI_DEVICE_FLASH);
    // Only an option record written elsewhere can name a pin that is not free here (OPTION
    // FLASH refuses the bus pins): the board then starts without a file system.
    if (!CheckPin(FlashPin, PIN_CHECK_QUIET)) {
        Option.FlashCS = 0;
        return;
    }
    ExtCfg(FlashPin, RESERVED_STARTUP, 0);
    PinSetBit(FlashPin, PIN_HIGH);
    PinSetBit(FlashPin, PIN_OUTPUT);
    uint8_t settle = 0;  // with no chip selected: the clock line takes its idle level
    HAL_SPI_Transmit(&hspi3, &settle, 1, COMMAND_TIMEOUT);
    // A reset while the board slept leaves the chip in deep power-down, where it hears
    // nothing but the release; the release is harmless to a chip that is awake.
    SimpleCommand(CMD_RELEASE);
    uSec(RELEASE_TIME);

    uint32_t id = ReadIdentity();
    uint32_t capacity = id & 0xFF;
    if ((id >> 8) != 0xEF40 || capacity < 0x16 || capacity > 0x18) {
        Option.FlashCS = 0;  // in memory only: the saved options keep the pin
        VQPrintString("Compatible flash memory not found");
        return;
    }
    chipFound = true;
    cfg.block_count = capacity == 0x16 ? 1024 : capacity == 0x17 ? 2048 : 4096;
    char text[24];
    IntToStr(text, id, 16);
    VQPrintString(text);
    VQPrintString(" found ");
    IntToStr(text, cfg.block_count, 10);
    VQPrintString(text);
    VQPrintString(" blocks");

    // The prompt's recovery point does not exist yet: an error of the file system is
    // reported here and start-up goes on (without the file system unless it was mounted).
    std::memcpy(outerMark, mark, sizeof(jmp_buf));
    if (setjmp(mark) == 0) MountAndCount();
    std::memcpy(mark, outerMark, sizeof(jmp_buf));
}

void ConfigFlash(unsigned char *p) {
    getargs(&p, MAX_ARG_COUNT, ",");
    if (argc != 1) error("Argument count");
    Option.FlashCS = 0;
    int pin = getpinarg(argv[0]);
    CheckPin(pin, 0);
    // The bus's own pins are taken by the bus when the file system starts.
    if (pin == 51 || pin == 52 || pin == 53) error("Pin % is reserved on startup", pin);
    Option.FlashCS = static_cast<uint8_t>(pin);
}

// ---- Statements and functions -------------------------------------------------------------

// SAVE name$
void cmd_save(void) {
    CheckFileSystem();
    char *name = ProgramFileName(getCstring(cmdline));
    // An older, longer file of the name must not keep its end after the new text.
    OpenForStatement(name, LFS_O_WRONLY | LFS_O_CREAT | LFS_O_TRUNC);
    unsigned char line[LLIST_SIZE];
    for (unsigned char *p = ProgFlash; *p == LINE_START;) {
        p = llist(line, p);
        WriteText(reinterpret_cast<char *>(line));
        WriteText("\r\n");
    }
    CloseFileHandle();
}

// LOAD name$
void cmd_load(void) {
    CheckFileSystem();
    // The name's value is taken before the run-time state goes, or LOAD f$ would lose it.
    char text[STRINGSIZE];
    std::strcpy(text, getCstring(cmdline));
    bool inProgram = CurrentLinePtr != nullptr;
    ClearProgram();
    char *name = ProgramFileName(text);
    OpenFileHandle(name, LFS_O_RDONLY);
    int size = static_cast<int>(RAMEND - RAMBase) - 1024;
    auto *buf = static_cast<unsigned char *>(GetTempMemory(size));
    int n = 0;
    for (;;) {
        if (n >= size) error("Not enough memory");
        unsigned char c;
        int got = lfs_file_read(&lfs, &file, &c, 1);
        errorcheck(got);
        if (got <= 0) break;
        c &= 0x7F;
        if (c == '\t') c = ' ';
        if (c == '\r' || c == '\n' || (c >= ' ' && c <= '~')) buf[n++] = c;
    }
    buf[n] = 0;
    CloseFileHandle();
    SaveProgramToFlash(buf, 0);
    // A program that loads another ends, and cannot be continued: the text it was running
    // has been replaced.
    if (inProgram) {
        nextstmt = nullptr;
        longjmp(mark, 1);
    }
}

// KILL name$
void cmd_kill(void) {
    char *name = getCstring(cmdline);
    CheckFileNameLength(name);
    CheckFileSystem();
    errorcheck(lfs_remove(&lfs, name));
}

// NAME old$ AS new$
void cmd_name(void) {
    char delimiter[2] = {static_cast<char>(tokenAS), 0};
    getargs(&cmdline, 3, delimiter);
    if (argc != 3 || argv[1][0] != tokenAS || argv[1][1] != 0) error("Syntax");
    char *from = getCstring(argv[0]);
    char *to = getCstring(argv[2]);
    CheckFileNameLength(from);
    CheckFileNameLength(to);
    CheckFileSystem();
    errorcheck(lfs_rename(&lfs, from, to));
}

// FILES [pattern$]
void cmd_files(void) {
    CheckFileSystem();
    const char *pattern = AtStatementEnd(SkipSpace(cmdline)) ? "*" : getCstring(cmdline);
    OpenRootDir();
    VQPrintString("A:\r\n");
    while (NextMatch(pattern)) {
        char size[INTSTR_SIZE];
        IntToStrPad(size, info.size, ' ', 10, 10);
        VQPrintString(size);
        VQPrintString("  ");
        VQPrintString(info.name);
        VQPrintString("\r\n");
    }
    CloseRootDir();
}

// FORMAT
void cmd_format(void) {
    checkend(cmdline);
    CheckFileSystem();
    // Whatever is open belongs to the file system being erased: it goes without a write.
    ForgetFlashFile();
    handleOpen = dirOpen = false;
    mounted = false;
    errorcheck(lfs_unmount(&lfs));
    errorcheck(lfs_format(&lfs, &cfg));
    errorcheck(lfs_mount(&lfs, &cfg));
    mounted = true;
}

// DIR$(pattern$) starts a listing, DIR$() continues it: the next matching file name, ""
// at the end. A DIR$() with no listing in progress gives "".
void fun_dir(void) {
    static char pattern[MAX_NAME + 1];
    getargs(&ep, 1, ",");
    if (argc > 1) error("Syntax");
    if (argc == 1) {
        char *text = getCstring(argv[0]);
        CheckFileNameLength(text);
        std::strcpy(pattern, text);
        CheckFileSystem();
        OpenRootDir();
    }
    unsigned char *s = GetTempStrMemory();
    s[0] = 0;
    if (dirOpen && mounted) {
        if (NextMatch(pattern)) {
            s[0] = static_cast<unsigned char>(std::strlen(info.name));
            std::memcpy(s + 1, info.name, s[0]);
        } else {
            CloseRootDir();
        }
    }
    sret = s;
    targ = TYPE_STRING;
}

// VQ.BOOTCOUNT
void fun_bootcount(void) {
    CheckFileSystem();
    OpenForStatement("bootcount", LFS_O_RDONLY);
    uint8_t bytes[4] = {};
    errorcheck(lfs_file_read(&lfs, &file, bytes, 4));
    CloseFileHandle();
    iret = static_cast<int64_t>(
        static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    targ = TYPE_INTEGER;
}
