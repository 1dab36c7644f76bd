// PWM and servo outputs.
#include "PWM.h"

#include "Tarvik.h"

void cmd_pwm(void) { NotBuilt("PWM"); }
