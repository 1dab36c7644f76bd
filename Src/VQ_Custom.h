// The DAC and its waveform playback.
#pragma once

// Statement, function and operator handlers.
void cmd_DAC(void);
