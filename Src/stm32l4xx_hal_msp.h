// Peripheral pins, clocks and interrupt priorities, called by the HAL's set-up functions.
#pragma once
