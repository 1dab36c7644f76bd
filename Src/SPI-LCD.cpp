// Display panel drivers on SPI.
#include "SPI-LCD.h"

#include "Tarvik.h"

uint32_t SavedMemoryBufferSize(void) { return 0; }
void InitDisplaySPI(void) {}
