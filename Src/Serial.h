// COM1 and COM2: interrupt-driven serial ports.
#pragma once


// Open ports and their BASIC interrupts (set by OPEN, cleared when the port closes), polled
// between statements and by PAUSE.
extern int com1, com2;                                         // the port is open
extern unsigned char *com1_interrupt, *com2_interrupt;         // receive routine, null = none
extern int com1_ilevel, com2_ilevel;                           // characters that make it due
extern unsigned char *com1_TX_interrupt, *com2_TX_interrupt;   // transmit routine
extern volatile int com1_TX_complete, com2_TX_complete;        // transmit interrupt request
// Characters waiting in a port's receive ring (0 for a port that is not open).
int SerialRxStatus(int comnbr);
