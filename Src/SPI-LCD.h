// Display panel drivers on SPI.
#pragma once

#include <cstdint>

// Bytes of RAM below the heap that the configured panel keeps as a frame buffer.
uint32_t SavedMemoryBufferSize(void);
// Starts the configured SPI display at start-up.
void InitDisplaySPI(void);
