// COM1 and COM2: interrupt-driven serial ports.
#pragma once

