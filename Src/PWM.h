// PWM and servo outputs.
#pragma once

// Statement, function and operator handlers.
void cmd_pwm(void);
