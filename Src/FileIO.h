// The file system on the SPI flash chip and the file commands.
#pragma once

#include "lfs.h"

// The littlefs state and its one file handle, which SAVE, LOAD, VQ.BOOTCOUNT, the numbered
// flash file and XMODEM share: at most one file is open at a time.
extern lfs_t lfs;
extern lfs_file_t file;

// Whether start-up found the chip and mounted its file system.
bool FileSystemReady(void);
// Fails with "Flash not enabled" unless the file system is mounted.
void CheckFileSystem(void);
// Fails with "File name > 31 characters" for a name longer than 32 characters.
void CheckFileNameLength(const char *name);
// Turns a littlefs result into the error of its code; other results (zero, counts and
// codes without a message) return.
void errorcheck(int code);

// Opens `file` on `name` with littlefs open flags (errors through errorcheck). A handle left
// open by a statement that an error stopped is closed first.
void OpenFileHandle(const char *name, int flags);
// Closes `file` if it is open (the result through errorcheck).
void CloseFileHandle(void);

// Finds and mounts the file system on the SPI flash chip at start-up.
void InitFlash(void);
// Around a sleep: the chip's deep power-down and its release (nothing without a file system).
void FlashPowerDown(void);
void FlashRelease(void);

// OPTION FLASH pin: the chip-select pin of the SPI flash chip.
void ConfigFlash(unsigned char *p);

// Statement, function and operator handlers.
void cmd_save(void);
void cmd_load(void);
void cmd_kill(void);
void cmd_files(void);
void cmd_format(void);
void cmd_name(void);
void fun_dir(void);
void fun_bootcount(void);
