// The three SPI channels and the shared SPI bus.
#include "SPI.h"

#include "Tarvik.h"

void cmd_spi(void) { NotBuilt("SPI"); }
void cmd_spi2(void) { NotBuilt("SPI2"); }
void cmd_spi3(void) { NotBuilt("SPI3"); }
void fun_spi(void) { NotBuilt("SPI"); }
void fun_spi2(void) { NotBuilt("SPI2"); }
void fun_spi3(void) { NotBuilt("SPI3"); }
