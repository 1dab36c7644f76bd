// The file system on the SPI flash chip and the file commands.
#pragma once

// Finds and mounts the file system on the SPI flash chip at start-up.
void InitFlash(void);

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
