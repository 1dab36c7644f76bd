// The resistive touch controller.
#include "Touch.h"

#include "Tarvik.h"

void fun_touch(void) { NotBuilt("TOUCH"); }

void InitTouch(void) {}
