// The resistive touch controller.
#pragma once

// Starts the configured touch controller at start-up.
void InitTouch(void);

// OPTION TOUCH cs, irq: the touch controller's pins.
void ConfigTouch(unsigned char *p);

// Statement, function and operator handlers.
void fun_touch(void);
