// Display panel drivers on SPI.
#pragma once

#include <cstdint>

// Bytes of RAM below the heap that the configured panel keeps as a frame buffer.
uint32_t SavedMemoryBufferSize(void);
// Starts the configured SPI display at start-up.
void InitDisplaySPI(void);

// OPTION LCDPANEL type, orientation, pins: an SPI panel, else an I2C one.
void ConfigDisplay(unsigned char *p);
// OPTION LCDPANEL USER, hres, vres: a panel drawn by BASIC subroutines.
void ConfigUserPanel(unsigned char *p);
// Sends a buffered panel's frame buffer to the panel.
void RefreshDisplay(void);
