// Pins: the pin table, what each pin is configured as, the pin operations every driver
// uses, the pin-ownership check, SETPIN, PIN( ), PORT( ) and DIFF( ), the ADC, the three
// counter inputs and the reset of all I/O. Also the peripheral devices driven through
// pins (PULSE, IR, KEYPAD, LCD, DHT22, WS2812, DISTANCE).
#pragma once

#include <cstdint>

#include "stm32l4xx_hal.h"

// ---- The pin table ---------------------------------------------------------------------------

constexpr int NBRPINS = 64;  // physical pins of the LQFP64 package

// Capability bits of a pin.
constexpr uint8_t CAP_UNUSABLE = 0x01;  // not an I/O pin (supply, crystal, console, debug)
constexpr uint8_t CAP_ANALOG = 0x02;    // an ADC1 input
constexpr uint8_t CAP_DIGITAL_IN = 0x04;
constexpr uint8_t CAP_DIGITAL_OUT = 0x20;

// The GPIO port of a pin. The table holds the port's number rather than its register
// block's address, so that it stays constant data; PinPort() gives the block.
enum PinPortId : uint8_t { PORT_NONE, PORT_A, PORT_B, PORT_C, PORT_D, PORT_H };

struct PinInfo {
    PinPortId port;    // PORT_NONE for unusable pins
    uint16_t mask;     // the pin's bit within its port
    uint8_t caps;      // CAP_* bits
    uint32_t channel;  // the ADC1 channel code of an analog pin (ADC_CHANNEL_n), else 0
};

// Indexed by physical pin number; record 0 is a dummy marked unusable.
extern const PinInfo PinDef64[NBRPINS + 1];
extern const PinInfo *PinDef;  // the table of this package (always PinDef64)

// The register block of a usable pin's port.
GPIO_TypeDef *PinPort(int pin);

// ---- What each pin is configured as ----------------------------------------------------------

// SETPIN modes (also their numbers in SETPIN), then the reservations of the drivers.
constexpr int EXT_OFF = 0, EXT_AIN = 1, EXT_DIN = 2, EXT_FIN = 3, EXT_PIN = 4, EXT_CIN = 5,
              EXT_INTH = 6, EXT_INTL = 7, EXT_DOUT = 8, EXT_OOUT = 9, EXT_INTB = 10, EXT_DAC = 11;
constexpr int RESERVED_DEVICE = 100;   // held by an open driver
constexpr int RESERVED_STARTUP = 101;  // reserved at start-up by a saved option
constexpr int RESERVED_TEMPR = 102;    // held by a running TEMPR START conversion

// Values 1..99 are configured by the user, values above 99 held by a device.
extern int ExtCurrentConfig[NBRPINS + 1];

// ---- Pin operations --------------------------------------------------------------------------

// Operations of PinSetBit. The level operations are one register store each.
constexpr int PIN_LOW = 1, PIN_HIGH = 2, PIN_TOGGLE = 3, PIN_OUTPUT = 4, PIN_OPEN_DRAIN = 5,
              PIN_INPUT = 6, PIN_INPUT_PULLUP = 7, PIN_INPUT_PULLDOWN = 8, PIN_RELEASE = 9,
              PIN_DRIVE = 10;
// pin must be valid (IsInvalidPin false).
void PinSetBit(int pin, int operation);
int PinRead(int pin);  // the input level, 0 or 1
int IsInvalidPin(int pin);

// CheckPin flags: 0 requires an OFF pin.
constexpr int PIN_CHECK_QUIET = 1;              // refuse by returning 0 instead of an error
constexpr int PIN_CHECK_IGNORE_CONFIGURED = 2;  // a pin configured by SETPIN is acceptable
constexpr int PIN_CHECK_IGNORE_DEVICE = 4;      // a pin held by a driver is acceptable
constexpr int PIN_CHECK_IGNORE_STARTUP = 8;     // a pin reserved at start-up is acceptable
// 1 when the pin may be used, 0 when refused quietly; otherwise refusal is an error.
int CheckPin(int pin, int flags);

// Configures a pin: mode EXT_OFF..EXT_DAC or a reservation; option is the pull (GPIO_NOPULL,
// GPIO_PULLUP, GPIO_PULLDOWN) of the input modes, the gate time of FIN, the cycle count of PIN.
void ExtCfg(int pin, int mode, int option);
// Writes a pin as PIN( ) = does (an output's latch, or a CIN pin's count).
void ExtSet(int pin, int64_t value);
// Reads a pin as an integer: its level, its count or its last measurement.
int64_t ExtInp(int pin);

// Header names: codecheck gives the letter ('A' or 'D') when the text starts with one
// followed by a digit, else 0; codemap maps A0..A5 and D0..D15 to pin numbers.
int codecheck(unsigned char *p);
int codemap(int letter, int64_t index);
// A pin argument: a header name or an integer expression (out of range gives an invalid pin).
int getpinarg(unsigned char *p);

// ---- Analog ----------------------------------------------------------------------------------

// The supply voltage that scales every analog reading (OPTION VCC).
extern float VCC;
extern ADC_HandleTypeDef hadc1;
extern DAC_HandleTypeDef hdac1;  // DAC1, shared by the DAC pins and the DAC statement

// The microsecond clock: TIM2 counting up at the bus clock; every uSec restarts it too.
void initusclock(void);
uint32_t readusclock(void);  // microseconds since the counter was last zeroed

// ---- Counter inputs --------------------------------------------------------------------------

// Channel 1 on pin 14 (EXTI line 0), channel 2 on pin 45 (line 12), channel 3 on pin 27
// (line 1). Written by the edge interrupts and the tick, read by the foreground. Count:
// edges (FIN, CIN) or milliseconds (PIN) so far; Value: the last completed measurement;
// Timer: ms left of the FIN gate or cycles left of the PIN measurement; InitTimer: the
// gate time or cycle count.
extern volatile int INT1Count, INT1Value, INT1Timer, INT1InitTimer;
extern volatile int INT2Count, INT2Value, INT2Timer, INT2InitTimer;
extern volatile int INT3Count, INT3Value, INT3Timer, INT3InitTimer;
// The tick's two steps for the counters: period inputs count milliseconds; frequency
// inputs close their gate.
void PeriodInputTick(void);
void FrequencyGateTick(void);

// ---- Devices on pins that other areas poll ---------------------------------------------------

// PULSE: up to five pulses ended by the tick (slot count in ms, slot pin).
constexpr int NBR_PULSE_SLOTS = 5;
extern volatile int PulseActive;
extern volatile int PulseCnt[NBR_PULSE_SLOTS];
extern volatile int PulsePin[NBR_PULSE_SLOTS];
// IR receiver: while IRmode is set, EXTI line 0 (pin 14) feeds the decoder instead of
// counter channel 1 and the tick completes frames; IrGotMsg is raised for IrInterrupt.
extern volatile int IRmode;
extern volatile int IrGotMsg;
extern unsigned char *IrInterrupt;
void IrEdge(void);       // an edge on pin 14 for the decoder (EXTI0, priority 0)
void IrFrameTick(void);  // the tick's frame completion and auto-repeat
// KEYPAD: the BASIC routine (non-null while open) and the scan, which the interrupt poll
// calls; 1 when a new key was stored.
extern unsigned char *KeypadInterrupt;
int KeypadCheck(void);

// ---- Start-up and reset ----------------------------------------------------------------------

// Selects the 64-pin pin table and header names (the only package supported).
void SelectPinTable(bool pins64);
// Start-up state of every pin.
void initExtIO(void);
// Resets every pin and pin interrupt (the run-time reset).
void ClearExternalIO(void);

// Statement, function and operator handlers.
void cmd_pin(void);
void cmd_setpin(void);
void cmd_pulse(void);
void cmd_port(void);
void cmd_ir(void);
void cmd_lcd(void);
void cmd_keypad(void);
void cmd_dht22(void);
void cmd_WS2812(void);
void fun_pin(void);
void fun_diff(void);
void fun_port(void);
void fun_distance(void);
void fun_pulsin(void);
