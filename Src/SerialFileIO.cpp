// File numbers and streams: the console, flash files and serial ports opened by number.
// Number 0 is always the console; 1 to 10 are opened by OPEN on a flash file or a COM port.
// The file system has one file handle, so one flash file at most is open at a time.
// PRINT #, INPUT # and LINE INPUT # reach a number through the stream functions here.
#include "SerialFileIO.h"

#include <cstring>

#include "FileIO.h"
#include "Tarvik.h"
#include "main.h"

int FileTable[MAXOPENFILES + 1];
int FileFnbr;

namespace {

// The serial ports are not part of this version: OPEN refuses them, so no number holds one.
[[noreturn]] void NoSerialPorts(void) {
    NotBuilt("OPEN COM");
}

unsigned char *SkipHash(unsigned char *p) {
    p = SkipSpace(p);
    return *p == '#' ? p + 1 : p;
}

// The number of OPEN and CLOSE: 1 to 10.
int OpenNumber(unsigned char *p) {
    return static_cast<int>(getint(SkipHash(p), 1, MAXOPENFILES));
}

// A number given to a stream: 0 for the console, else an open number.
void CheckStream(int filenbr) {
    if (filenbr < 0 || filenbr > MAXOPENFILES) error("File number");
    if (filenbr != 0 && FileTable[filenbr] == 0) error("File number is not open");
}

// The [#]n argument of EOF, LOC and LOF, checked as a stream.
int FunctionNumber(unsigned char *p) {
    p = SkipSpace(p);
    if (AtStatementEnd(p)) error("Syntax");
    int64_t n = getinteger(SkipHash(p));
    int filenbr = n < 0 || n > MAXOPENFILES ? -1 : static_cast<int>(n);
    CheckStream(filenbr);
    return filenbr;
}

bool IsSingleToken(const unsigned char *item, unsigned char token) {
    return item[0] == token && item[1] == 0;
}

// The littlefs flags of an access mode word (letter case ignored).
int AccessFlags(const unsigned char *mode) {
    static constexpr struct {
        const char *word;
        int flags;
    } kModes[] = {
        // OUTPUT replaces the file: an older, longer file must not keep its end.
        {"OUTPUT", LFS_O_WRONLY | LFS_O_CREAT | LFS_O_TRUNC},
        {"APPEND", LFS_O_WRONLY | LFS_O_CREAT | LFS_O_APPEND},
        {"INPUT", LFS_O_RDONLY},
        {"RANDOM", LFS_O_RDWR | LFS_O_CREAT},
    };
    for (const auto &m : kModes) {
        size_t i = 0;
        while (m.word[i] && (mode[i] & 0xDF) == m.word[i]) i++;
        if (m.word[i] == 0 && mode[i] == 0) return m.flags;
    }
    error("File access mode");
}

int FilePosition(void) {
    int pos = lfs_file_tell(&lfs, &file);
    errorcheck(pos);
    return pos;
}

int FileSize(void) {
    int size = lfs_file_size(&lfs, &file);
    errorcheck(size);
    return size;
}

void ReturnInteger(int64_t n) {
    iret = n;
    targ = TYPE_INTEGER;
}

}  // namespace

// ---- The flash file -------------------------------------------------------------------------

bool IsFlashFile(int filenbr) {
    return filenbr != 0 && filenbr == FileFnbr;
}

int FileGetChar(void) {
    CheckFileSystem();
    unsigned char c;
    int got = lfs_file_read(&lfs, &file, &c, 1);
    errorcheck(got);
    return got == 1 ? c : -1;
}

void SkipLineFeed(int filenbr) {
    if (!IsFlashFile(filenbr)) return;
    int pos = FilePosition();
    if (FileGetChar() != '\n') errorcheck(lfs_file_seek(&lfs, &file, pos, LFS_SEEK_SET));
}

int FilePutChar(int c) {
    CheckFileSystem();
    unsigned char b = static_cast<unsigned char>(c);
    errorcheck(lfs_file_write(&lfs, &file, &b, 1));
    return c;
}

void FileOpen(const char *name, unsigned char *mode, unsigned char *number) {
    if (FileFnbr) error("Already open");
    int flags = AccessFlags(mode);
    int filenbr = OpenNumber(number);
    if (FileTable[filenbr]) error("Already open");
    CheckFileNameLength(name);
    OpenFileHandle(name, flags);
    FileFnbr = filenbr;
    FileTable[filenbr] = filenbr;
}

void FileClose(int filenbr) {
    // The number is free even when littlefs reports a failure of the close.
    FileTable[filenbr] = 0;
    FileFnbr = 0;
    CloseFileHandle();
}

void ForgetFlashFile(void) {
    if (FileFnbr) FileTable[FileFnbr] = 0;
    FileFnbr = 0;
}

void CloseAllFiles(void) {
    for (int n = 1; n <= MAXOPENFILES; n++) {
        if (FileTable[n] == 0) continue;
        if (IsFlashFile(n)) {
            FileClose(n);
        } else {
            NoSerialPorts();
        }
        FileTable[n] = 0;
    }
    CloseFileHandle();
}

// ---- The streams --------------------------------------------------------------------------

int VQfgetc(int filenbr) {
    CheckStream(filenbr);
    if (filenbr == 0) return VQgetchar();
    if (IsFlashFile(filenbr)) return FileGetChar();
    NoSerialPorts();
}

int VQfputc(int c, int filenbr) {
    CheckStream(filenbr);
    if (filenbr == 0) return VQputchar(c);
    if (IsFlashFile(filenbr)) return FilePutChar(c);
    NoSerialPorts();
}

void VQfputs(const unsigned char *s, int filenbr) {
    for (int i = 1; i <= s[0]; i++) VQfputc(s[i], filenbr);
}

int VQfeof(int filenbr) {
    CheckStream(filenbr);
    if (filenbr == 0) return kbhitConsole() == 0;
    if (IsFlashFile(filenbr)) {
        CheckFileSystem();
        return FilePosition() >= FileSize();
    }
    NoSerialPorts();
}

// ---- Statements and functions -------------------------------------------------------------

// OPEN fname$ FOR mode AS [#]n  |  OPEN "COMx:settings" AS [#]n
void cmd_open(void) {
    const char delimiters[4] = {static_cast<char>(tokenAS), static_cast<char>(tokenFOR), ',', 0};
    getargs(&cmdline, 5, delimiters);
    bool flash = argc == 5 && IsSingleToken(argv[1], tokenFOR) && IsSingleToken(argv[3], tokenAS);
    bool port = argc == 3 && IsSingleToken(argv[1], tokenAS);
    if (!flash && !port) error("Syntax");
    char *name = getCstring(argv[0]);
    if (flash) {
        CheckFileSystem();
        FileOpen(name, argv[2], argv[4]);
        return;
    }
    bool com = (name[0] & 0xDF) == 'C' && (name[1] & 0xDF) == 'O' && (name[2] & 0xDF) == 'M' &&
               (name[3] == '1' || name[3] == '2') && name[4] == ':';
    if (!com) error("Invalid COM port");
    int filenbr = OpenNumber(argv[2]);
    if (FileTable[filenbr]) error("Already open");
    NoSerialPorts();
}

// CLOSE [#]n [, [#]n ...]
void cmd_close(void) {
    getargs(&cmdline, MAX_ARG_COUNT, ",");
    if (argc % 2 == 0) error("Syntax");
    for (int i = 0; i < argc; i += 2) {
        int filenbr = OpenNumber(argv[i]);
        if (FileTable[filenbr] == 0) error("File number is not open");
        if (IsFlashFile(filenbr)) {
            FileClose(filenbr);
        } else {
            NoSerialPorts();
        }
        FileTable[filenbr] = 0;
    }
}

// SEEK [#]n, pos: pos 1 is the first byte; the position stays within the file.
void cmd_seek(void) {
    getargs(&cmdline, 3, ",");
    if (argc != 3) error("Syntax");
    int64_t n = getinteger(SkipHash(argv[0]));
    if (n == 0 || n != FileFnbr) error("File number #% is not open", static_cast<int>(n));
    CheckFileSystem();
    int64_t pos = getinteger(argv[2]) - 1;
    int size = FileSize();
    if (pos < 0) pos = 0;
    if (pos > size) pos = size;
    errorcheck(lfs_file_seek(&lfs, &file, static_cast<lfs_soff_t>(pos), LFS_SEEK_SET));
}

// EOF([#]n)
void fun_eof(void) {
    ReturnInteger(VQfeof(FunctionNumber(ep)));
}

// LOC([#]n): the position in the flash file (1 at its start), or the characters waiting.
void fun_loc(void) {
    int filenbr = FunctionNumber(ep);
    if (filenbr == 0) {
        ReturnInteger(kbhitConsole());
    } else if (IsFlashFile(filenbr)) {
        CheckFileSystem();
        ReturnInteger(FilePosition() + 1);
    } else {
        NoSerialPorts();
    }
}

// LOF([#]n): the length of the flash file, or the free space of a port's transmit buffer.
void fun_lof(void) {
    int filenbr = FunctionNumber(ep);
    if (filenbr == 0) {
        ReturnInteger(0);
    } else if (IsFlashFile(filenbr)) {
        CheckFileSystem();
        ReturnInteger(FileSize());
    } else {
        NoSerialPorts();
    }
}

// INPUT$(count, [#]n): up to count characters that are there now; it never waits.
void fun_inputstr(void) {
    getargs(&ep, 3, ",");
    if (argc != 3) error("Syntax");
    int count = static_cast<int>(getint(argv[0], 1, MAXSTRLEN));
    int filenbr = FunctionNumber(argv[2]);
    unsigned char *s = GetTempStrMemory();
    int n = 0;
    if (filenbr == 0) {
        while (n < count && kbhitConsole()) s[++n] = static_cast<unsigned char>(getConsole());
    } else if (IsFlashFile(filenbr)) {
        while (n < count && !VQfeof(filenbr)) s[++n] = static_cast<unsigned char>(FileGetChar());
    } else {
        NoSerialPorts();
    }
    s[0] = static_cast<unsigned char>(n);
    sret = s;
    targ = TYPE_STRING;
}
