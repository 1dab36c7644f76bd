// COM1 and COM2: interrupt-driven serial ports.
#include "Serial.h"

#include "Tarvik.h"

