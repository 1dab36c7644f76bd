// File numbers and streams: the console, flash files and serial ports opened by number.
#pragma once

constexpr int MAXOPENFILES = 10;

// Indexed by file number (entry 0 unused): 0 when the number is closed, 1 or 2 for the
// serial port COM1 or COM2, the number itself for the flash file.
extern int FileTable[MAXOPENFILES + 1];
// The number of the open flash file, 0 when none (the file system has one file handle).
extern int FileFnbr;

// Closes every numbered file and serial port (and a file handle that an error left open).
void CloseAllFiles(void);
// The flash file's number closes without anything written: FORMAT erases the file anyway.
void ForgetFlashFile(void);

// The streams: file number 0 is the console. Each fails with "File number" outside 0..10
// and "File number is not open" for a closed number.
// One character (0..255); -1 when a serial port has nothing waiting or the flash file is
// at its end.
int VQfgetc(int filenbr);
int VQfputc(int c, int filenbr);
void VQfputs(const unsigned char *s, int filenbr);  // a counted string
int VQfeof(int filenbr);                            // 1 at the end of input, else 0
// Whether the number is the open flash file.
bool IsFlashFile(int filenbr);
// After a CR has ended a line read from the flash file: takes the LF of a CR LF pair too,
// so that EOF is 1 once the last line has been read.
void SkipLineFeed(int filenbr);

// One byte of the flash file (-1 at its end), and one byte written to it.
int FileGetChar(void);
int FilePutChar(int c);
// The flash side of OPEN and CLOSE.
void FileOpen(const char *name, unsigned char *mode, unsigned char *number);
void FileClose(int filenbr);

// Statement, function and operator handlers.
void cmd_open(void);
void cmd_close(void);
void cmd_seek(void);
void fun_eof(void);
void fun_loc(void);
void fun_lof(void);
void fun_inputstr(void);
