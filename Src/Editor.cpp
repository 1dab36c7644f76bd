// The full-screen program editor.
#include "Editor.h"

#include "Tarvik.h"

void cmd_edit(void) { NotBuilt("EDIT"); }
