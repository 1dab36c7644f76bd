// The I2C master and the I2C display panels.
#include "I2C.h"

#include "Tarvik.h"

void cmd_i2c(void) { NotBuilt("I2C"); }
void fun_vqi2c(void) { NotBuilt("VQ.I2C"); }

void InitDisplayI2C(void) {}
