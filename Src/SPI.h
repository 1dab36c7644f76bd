// The three SPI channels and the shared SPI bus.
#pragma once

// Statement, function and operator handlers.
void cmd_spi(void);
void cmd_spi2(void);
void cmd_spi3(void);
void fun_spi(void);
void fun_spi2(void);
void fun_spi3(void);
