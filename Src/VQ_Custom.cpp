// The DAC and its waveform playback.
#include "VQ_Custom.h"

#include "Tarvik.h"

void cmd_DAC(void) { NotBuilt("DAC"); }
