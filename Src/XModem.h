// XMODEM transfers over the console: the stored program, or a file of the flash file
// system, to or from the terminal program at the other end of the console line.
#pragma once

// Statement, function and operator handlers.
void cmd_xmodem(void);
