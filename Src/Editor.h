// The full-screen program editor.
#pragma once

// Statement, function and operator handlers.
void cmd_edit(void);
