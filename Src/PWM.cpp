// PWM and servo outputs.
#include "PWM.h"

#include "Tarvik.h"

unsigned char oc1, oc2, oc3, oc4, oc5;

void cmd_pwm(void) { NotBuilt("PWM"); }
