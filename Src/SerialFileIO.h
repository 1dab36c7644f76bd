// File numbers and streams: the console, flash files and serial ports opened by number.
#pragma once

// Closes every numbered file and serial port.
void CloseAllFiles(void);
// Reads one character from a file number (0 is the console); -1 when none is ready.
int VQfgetc(int filenbr);
// Writes one character to a file number.
int VQfputc(int c, int filenbr);

// Statement, function and operator handlers.
void cmd_open(void);
void cmd_close(void);
void cmd_seek(void);
void fun_eof(void);
void fun_loc(void);
void fun_lof(void);
void fun_inputstr(void);
