// File numbers and streams: the console, flash files and serial ports opened by number.
#include "SerialFileIO.h"

#include "Tarvik.h"

void cmd_open(void) { NotBuilt("OPEN"); }
void cmd_close(void) { NotBuilt("CLOSE"); }
void cmd_seek(void) { NotBuilt("SEEK"); }
void fun_eof(void) { NotBuilt("EOF"); }
void fun_loc(void) { NotBuilt("LOC"); }
void fun_lof(void) { NotBuilt("LOF"); }
void fun_inputstr(void) { NotBuilt("INPUT$"); }

#include "main.h"

void CloseAllFiles(void) {}

int VQfgetc(int filenbr) {
    if (filenbr == 0) return VQgetchar();
    error("File number");
}

int VQfputc(int c, int filenbr) {
    if (filenbr == 0) return VQputchar(c);
    error("File number");
}
