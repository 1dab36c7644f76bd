// COM1 and COM2: interrupt-driven serial ports.
#include "Serial.h"

#include "Tarvik.h"

int com1, com2;
unsigned char *com1_interrupt, *com2_interrupt;
int com1_ilevel = 1, com2_ilevel = 1;
unsigned char *com1_TX_interrupt, *com2_TX_interrupt;
volatile int com1_TX_complete, com2_TX_complete;

// The ports are not part of this version (OPEN refuses them): nothing is ever waiting.
int SerialRxStatus(int comnbr) {
    (void)comnbr;
    return 0;
}
