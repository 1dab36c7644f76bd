// The resistive touch controller.
#include "Touch.h"

#include "Tarvik.h"

void fun_touch(void) { NotBuilt("TOUCH"); }

void InitTouch(void) {}

// Once this returns, the OPTION TOUCH caller saves the options and restarts.
void ConfigTouch(unsigned char *p) {
    (void)p;
    NotBuilt("OPTION TOUCH");
}
