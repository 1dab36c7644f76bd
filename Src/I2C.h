// The I2C master and the I2C display panels.
#pragma once

// Starts the configured I2C display at start-up.
void InitDisplayI2C(void);

// Statement, function and operator handlers.
void cmd_i2c(void);
void fun_vqi2c(void);
