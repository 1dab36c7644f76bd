// Display panel drivers on SPI.
#include "SPI-LCD.h"

#include "Tarvik.h"

uint32_t SavedMemoryBufferSize(void) { return 0; }
void InitDisplaySPI(void) {}

// The argument is never read: whatever panel or pins it names, the command goes straight to
// NotBuilt.
void ConfigDisplay(unsigned char *p) {
    (void)p;
    NotBuilt("OPTION LCDPANEL");
}

void ConfigUserPanel(unsigned char *p) {
    (void)p;
    NotBuilt("OPTION LCDPANEL USER");
}

void RefreshDisplay(void) {}
