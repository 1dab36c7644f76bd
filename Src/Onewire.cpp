// The 1-Wire bus and the DS18B20 temperature sensor.
#include "Onewire.h"

#include "Tarvik.h"

void cmd_onewire(void) { NotBuilt("ONEWIRE"); }
void cmd_ds18b20(void) { NotBuilt("TEMPR START"); }
void fun_vqOW(void) { NotBuilt("VQ.ONEWIRE"); }
void fun_ds18b20(void) { NotBuilt("TEMPR"); }

void ClearDS18B20Timers(void) {}
