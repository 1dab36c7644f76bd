// XMODEM transfers over the console.
#include "XModem.h"

#include "Tarvik.h"

void cmd_xmodem(void) { NotBuilt("XMODEM"); }
