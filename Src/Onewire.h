// The 1-Wire bus and the DS18B20 temperature sensor.
#pragma once

void ClearDS18B20Timers(void);

// Statement, function and operator handlers.
void cmd_onewire(void);
void cmd_ds18b20(void);
void fun_vqOW(void);
void fun_ds18b20(void);
