// Pins and the peripheral devices driven through them.
#include "External.h"

#include "Tarvik.h"
#include "stm32l4xx_hal.h"

float VCC = 3.3f;

void cmd_pin(void) { NotBuilt("PIN"); }
void cmd_setpin(void) { NotBuilt("SETPIN"); }
void cmd_pulse(void) { NotBuilt("PULSE"); }
void cmd_port(void) { NotBuilt("PORT"); }
void cmd_ir(void) { NotBuilt("IR"); }
void cmd_lcd(void) { NotBuilt("LCD"); }
void cmd_keypad(void) { NotBuilt("KEYPAD"); }
void cmd_dht22(void) { NotBuilt("DHT22"); }
void cmd_WS2812(void) { NotBuilt("WS2812"); }
void fun_pin(void) { NotBuilt("PIN"); }
void fun_diff(void) { NotBuilt("DIFF"); }
void fun_port(void) { NotBuilt("PORT"); }
void fun_distance(void) { NotBuilt("DISTANCE"); }
void fun_pulsin(void) { NotBuilt("PULSIN"); }

void SelectPinTable(bool pins64) { (void)pins64; }
void initExtIO(void) {}
void ClearExternalIO(void) {}

void HAL_GPIO_EXTI_Callback(uint16_t pin) { (void)pin; }
