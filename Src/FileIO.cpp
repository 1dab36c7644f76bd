// The file system on the SPI flash chip and the file commands.
#include "FileIO.h"

#include "Tarvik.h"

void cmd_save(void) { NotBuilt("SAVE"); }
void cmd_load(void) { NotBuilt("LOAD"); }
void cmd_kill(void) { NotBuilt("KILL"); }
void cmd_files(void) { NotBuilt("FILES"); }
void cmd_format(void) { NotBuilt("FORMAT"); }
void cmd_name(void) { NotBuilt("NAME"); }
void fun_dir(void) { NotBuilt("DIR$"); }
void fun_bootcount(void) { NotBuilt("VQ.BOOTCOUNT"); }

void InitFlash(void) {}

void ConfigFlash(unsigned char *p) {
    (void)p;
    NotBuilt("OPTION FLASH");
}
