// XMODEM transfers over the console.
#pragma once

// Statement, function and operator handlers.
void cmd_xmodem(void);
