// XMODEM over the console. XMODEM RECEIVE takes a program from the terminal program as
// text and stores it; XMODEM SEND lists the stored program to it; with a file name
// either goes to or from a file of the flash file system instead. Blocks carry 128
// bytes with an 8-bit arithmetic checksum. The console line itself carries the
// protocol, so the break key is off while a transfer runs: its byte is just data.
//
// Every wait is counted on the 1 ms tick: 2000 ms for each attempt at the start of a
// block, 1000 ms for each byte inside one, and 1500 ms of quiet before the board
// answers a fault, so that the rest of a spoilt block is gone when the sender repeats.
#include "XModem.h"

#include <csetjmp>
#include <cstring>

#include "Commands.h"
#include "FileIO.h"
#include "Flash.h"
#include "Memory.h"
#include "SerialFileIO.h"
#include "Tarvik.h"
#include "Timers.h"
#include "VQ_Misc.h"
#include "main.h"
#include "stm32l4xx_hal.h"

namespace {

constexpr int SOH = 0x01, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
constexpr int PAD = 0x1A;        // a sender's padding after the end of the data
constexpr int DATA_SIZE = 128;   // data bytes in a block
constexpr int START_TRIES = 32;  // waits of START_WAIT ms for a block, or for the receiver
constexpr int START_WAIT = 2000;
constexpr int BYTE_WAIT = 1000;     // for each byte inside a block, and for an answer
constexpr int QUIET_WAIT = 1500;    // the silence that ends flushinput
constexpr int MAX_DUPLICATES = 25;  // repeated blocks in a row the receiver accepts
constexpr int MAX_SENDS = 25;       // attempts at sending one block
constexpr int EOT_TRIES = 10;
constexpr int EOT_WAIT = 2000;

// The next byte from the console, or -1 when none arrives within ms.
int inbyte(int ms) {
    PauseTimer = 0;
    for (;;) {
        int c = getConsole();
        if (c != -1) return c;
        if (PauseTimer >= static_cast<unsigned int>(ms)) return -1;
        BoardIdle(BOARD_WAIT_TIMER);
    }
}

// Discards what the other end sends until it has been quiet for QUIET_WAIT ms.
void flushinput(void) {
    while (inbyte(QUIET_WAIT) != -1) {
    }
}

void Send(int c) {
    SerialConsolePutC(c);
}

// Waits until what was sent has left the console, so that the wait for an answer starts
// at the end of a block at any baud rate (at 1200 baud a block takes 1.1 s on the line).
void Drain(void) {
    while (ConsoleTxBufHead != ConsoleTxBufTail) BoardIdle(BOARD_WAIT_OUTPUT);
}

void SendCancel(void) {
    Send(CAN);
    Send(CAN);
    Send(CAN);
}

// ---- The file side ----------------------------------------------------------------------
// A named transfer uses the file system's one file handle; littlefs results go through the
// file system's error table. A receive replaces an existing file, as SAVE does.

bool FileSystemPresent(void) {
    return FileSystemReady();
}

void OpenTransferFile(const char *name, bool forWriting) {
    if (FileFnbr) error("Already open");  // a numbered file holds the handle
    OpenFileHandle(name, forWriting ? LFS_O_WRONLY | LFS_O_CREAT | LFS_O_TRUNC : LFS_O_RDONLY);
}
int TransferFileSize(void) {
    int size = lfs_file_size(&lfs, &file);
    errorcheck(size);
    return size;
}
int TransferFileGet(void) {
    return FileGetChar();
}
void TransferFilePut(int c) {
    FilePutChar(c);
}
void CloseTransferFile(void) {
    CloseFileHandle();
}

// ---- Receiving ----------------------------------------------------------------------------

// The wait at the start of each block: sends the handshake byte (when not 0) and waits
// for SOH, EOT or CAN, START_TRIES times; anything else uses up an attempt.
int WaitForBlock(int handshake) {
    for (int attempt = 0; attempt < START_TRIES; attempt++) {
        if (handshake) Send(handshake);
        int c = inbyte(START_WAIT);
        if (c == SOH || c == EOT || c == CAN) return c;
    }
    flushinput();
    SendCancel();
    error("Remote did not respond");
}

// The rest of a block after its SOH. False when a byte does not come in time, the
// number's complement does not match or the checksum is wrong.
bool ReadBlock(int *number, unsigned char *data) {
    int n = inbyte(BYTE_WAIT);
    if (n < 0) return false;
    int complement = inbyte(BYTE_WAIT);
    if (complement < 0) return false;
    unsigned char sum = 0;
    for (int i = 0; i < DATA_SIZE; i++) {
        int c = inbyte(BYTE_WAIT);
        if (c < 0) return false;
        data[i] = static_cast<unsigned char>(c);
        sum = static_cast<unsigned char>(sum + c);
    }
    int check = inbyte(BYTE_WAIT);
    if (check < 0 || (n ^ complement) != 0xFF || check != sum) return false;
    *number = n;
    return true;
}

// Receives into buffer (size bytes with its terminating zero) or, without a buffer,
// into the open file.
void xmodemReceive(unsigned char *buffer, int size) {
    int expected = 1;
    int allowance = MAX_DUPLICATES;
    int handshake = NAK;
    // The text keeps a byte for its terminating zero: size - 1 bytes of data fit.
    int space = size - 1;
    unsigned char *store = buffer;
    unsigned char data[DATA_SIZE];
    for (;;) {
        int c = WaitForBlock(handshake);
        if (c == EOT) {
            flushinput();
            Send(ACK);
            if (buffer) {
                if (space < 0) error("Not enough memory");
                *store = 0;
            }
            return;
        }
        if (c == CAN) {
            flushinput();
            Send(ACK);
            error("Cancelled by remote");
        }
        // From the first block on the sender leads; a lost answer is its to repeat.
        handshake = 0;
        int number = -1;
        bool good = ReadBlock(&number, data);
        if (good && number == expected) {
            for (unsigned char b : data) {
                if (!buffer) {
                    TransferFilePut(b);
                    continue;
                }
                // The padding ends the text; what does not fit is reported at the end.
                if (space > 0) *store++ = b == PAD ? 0 : b;
                if (space >= 0) space--;
            }
            expected = (expected + 1) & 0xFF;
            allowance = MAX_DUPLICATES;
            Send(ACK);
        } else if (good && number == ((expected - 1) & 0xFF)) {
            // The sender missed our ACK and repeats the block we have.
            if (--allowance == 0) {
                flushinput();
                SendCancel();
                error("Too many errors");
            }
            Send(ACK);
        } else {
            flushinput();
            Send(NAK);
        }
    }
}

// ---- Sending ------------------------------------------------------------------------------

// Waits for the receiver's NAK, START_TRIES waits of START_WAIT ms.
void WaitForReceiver(void) {
    for (int wait = 0; wait < START_TRIES; wait++) {
        int c = inbyte(START_WAIT);
        if (c == NAK) return;
        if (c == CAN) {
            c = inbyte(BYTE_WAIT);
            if (c == CAN) {
                Send(ACK);
                flushinput();
                error("Cancelled by remote");
            }
            if (c == NAK) return;
        }
    }
    SendCancel();
    flushinput();
    error("Remote did not respond");
}

// Where the data of the blocks comes from: the text, or (null text) the open file.
struct Source {
    const unsigned char *text;
    int prev;      // the last byte put in a block, to give a bare LF its CR
    int fileLeft;  // bytes of the file not yet read
};

// Fills a block's data area (zero-filled first); returns the number of bytes taken.
int FillBlock(Source *src, unsigned char *data) {
    std::memset(data, 0, DATA_SIZE);
    int n = 0;
    while (n < DATA_SIZE) {
        int c;
        if (!src->text) {
            if (src->fileLeft == 0) break;
            src->fileLeft--;
            c = TransferFileGet();
        } else {
            c = *src->text;
            if (c == 0) break;
            // A line that ends in LF alone goes out with CR LF; the LF itself is taken
            // on the next pass, in the next block when the CR filled this one.
            if (c == '\n' && src->prev != '\r') {
                c = '\r';
            } else {
                src->text++;
            }
        }
        data[n++] = static_cast<unsigned char>(c);
        src->prev = c;
    }
    return n;
}

// Sends one block until the receiver acknowledges it.
void SendBlock(const unsigned char *block, int length) {
    for (int attempt = 0;; attempt++) {
        if (attempt == MAX_SENDS || VQAbort) {
            SendCancel();
            flushinput();
            error("Too many errors");
        }
        for (int i = 0; i < length && !VQAbort; i++) Send(block[i]);
        Drain();
        int c = inbyte(BYTE_WAIT);
        if (c == ACK) return;
        if (c == CAN) {
            Send(ACK);
            flushinput();
            error("Cancelled by remote");
        }
    }
}

// Sends text (zero-terminated) or, without a text, the open file.
void xmodemTransmit(const unsigned char *text) {
    Source src = {text, 0, text ? 0 : TransferFileSize()};
    WaitForReceiver();
    unsigned char block[DATA_SIZE + 4];
    for (int number = 1;; number = (number + 1) & 0xFF) {
        if (FillBlock(&src, block + 3) == 0) break;
        block[0] = SOH;
        block[1] = static_cast<unsigned char>(number);
        block[2] = static_cast<unsigned char>(~number);
        unsigned char sum = 0;
        for (int i = 0; i < DATA_SIZE; i++) sum = static_cast<unsigned char>(sum + block[3 + i]);
        block[DATA_SIZE + 3] = sum;
        SendBlock(block, DATA_SIZE + 4);
    }
    bool acknowledged = false;
    for (int i = 0; i < EOT_TRIES && !acknowledged; i++) {
        Send(EOT);
        acknowledged = inbyte(EOT_WAIT) == ACK;
    }
    flushinput();
    if (!acknowledged) error("Error closing");
}

// ---- The command -----------------------------------------------------------------------------

// The program as text: each stored line as LIST shows it, lines ended by LF except the
// last. Fails when the text would come within 40 bytes of the buffer's end.
void ListIntoBuffer(unsigned char *buf, int size) {
    unsigned char line[LLIST_SIZE];
    int used = 0;
    for (unsigned char *p = ProgFlash; *p == LINE_START;) {
        p = llist(line, p);
        int n = static_cast<int>(std::strlen(reinterpret_cast<char *>(line)));
        if (used + n + 1 + 40 > size) error("Not enough memory");
        std::memcpy(buf + used, line, static_cast<size_t>(n));
        used += n;
        buf[used++] = '\n';
    }
    buf[used > 0 ? used - 1 : 0] = 0;
}

void ProgramTransfer(bool receive) {
    if (CurrentLinePtr) error("Invalid in a program");
    if (receive) {
        ClearProgram();
    } else {
        ClearRuntime();
    }
    int size = static_cast<int>(RAMEND - RAMBase) - 512;
    auto *buf = static_cast<unsigned char *>(GetTempMemory(size));
    if (receive) {
        // The stored program changes only once the whole text is in.
        xmodemReceive(buf, size);
        SaveProgramToFlash(buf, 1);
    } else {
        ListIntoBuffer(buf, size);
        xmodemTransmit(buf);
    }
}

bool transferFileOpen;  // a named transfer has the file open

void FileTransfer(bool receive, unsigned char *p) {
    if (!FileSystemPresent()) error("Flash not enabled");
    char *name = getCstring(p);
    OpenTransferFile(name, receive);
    transferFileOpen = true;
    if (receive) {
        xmodemReceive(nullptr, 0);
    } else {
        xmodemTransmit(nullptr);
    }
    transferFileOpen = false;
    CloseTransferFile();
}

// The transfer in hand, kept where the error recovery below can rely on it.
bool receiving;
unsigned char *nameText;  // null for the program
unsigned char savedBreakKey;
jmp_buf outerErrNext, outerMark;

// After an error: the recovery points as they were, and the file of a failed transfer
// closed, so that it keeps what was received (or sent) so far.
void AfterError(void) {
    std::memcpy(ErrNext, outerErrNext, sizeof(jmp_buf));
    std::memcpy(mark, outerMark, sizeof(jmp_buf));
    if (transferFileOpen) {
        transferFileOpen = false;
        CloseTransferFile();
    }
}

// An error returns to the prompt, which sets the break key again. One skipped by ON
// ERROR lets the program go on, so it must find the break key as it was.
void GuardedTransfer(void) {
    savedBreakKey = BreakKey;
    BreakKey = 0;
    std::memcpy(outerErrNext, ErrNext, sizeof(jmp_buf));
    std::memcpy(outerMark, mark, sizeof(jmp_buf));
    if (setjmp(ErrNext) != 0) {
        BreakKey = savedBreakKey;
        AfterError();
        longjmp(ErrNext, 1);
    }
    if (setjmp(mark) != 0) {
        AfterError();
        longjmp(mark, 1);
    }
    if (nameText) {
        FileTransfer(receiving, nameText);
    } else {
        ProgramTransfer(receiving);
    }
    std::memcpy(ErrNext, outerErrNext, sizeof(jmp_buf));
    std::memcpy(mark, outerMark, sizeof(jmp_buf));
    BreakKey = savedBreakKey;
}

}  // namespace

// XMODEM RECEIVE | SEND [name$]
void cmd_xmodem(void) {
    unsigned char *p = SkipSpace(cmdline);
    receiving = *p == 'R' || *p == 'r';
    if (!receiving && *p != 'S' && *p != 's') error("Syntax");
    while (IsNameChar(*p)) p++;
    p = SkipSpace(p);
    nameText = AtStatementEnd(p) ? nullptr : p;
    GuardedTransfer();
}
