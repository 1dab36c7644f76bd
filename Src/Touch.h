// The resistive touch controller.
#pragma once

// Starts the configured touch controller at start-up.
void InitTouch(void);

// Statement, function and operator handlers.
void fun_touch(void);
