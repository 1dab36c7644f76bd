// The 1 ms tick: software timers, time-outs and counters advanced by HAL_SYSTICK_Callback.
#pragma once
