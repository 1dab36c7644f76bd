// PWM and servo outputs.
#pragma once

// Outputs A..D of PWM 1 and the output of PWM 2 are running (cleared at start-up); PAUSE
// keeps the clock up while any is set.
extern unsigned char oc1, oc2, oc3, oc4, oc5;

// Statement, function and operator handlers.
void cmd_pwm(void);
