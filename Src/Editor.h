// The full-screen program editor: EDIT shows the stored program on the VT100 terminal
// of the console, lets the user change it with the cursor and function keys, and
// stores it again (and optionally runs it).
#pragma once

// Statement, function and operator handlers.
void cmd_edit(void);
