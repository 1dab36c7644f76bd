// Pins and the peripheral devices driven through them.
#pragma once

#include <cstdint>

// The supply voltage that scales every analog reading (OPTION VCC).
extern float VCC;

// Selects the 64-pin pin table and header names (the only package supported).
void SelectPinTable(bool pins64);
// Start-up state of every pin.
void initExtIO(void);
// Resets every pin and pin interrupt (the run-time reset).
void ClearExternalIO(void);

// Statement, function and operator handlers.
void cmd_pin(void);
void cmd_setpin(void);
void cmd_pulse(void);
void cmd_port(void);
void cmd_ir(void);
void cmd_lcd(void);
void cmd_keypad(void);
void cmd_dht22(void);
void cmd_WS2812(void);
void fun_pin(void);
void fun_diff(void);
void fun_port(void);
void fun_distance(void);
void fun_pulsin(void);
