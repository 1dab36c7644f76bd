// Pins. BASIC names the board's I/O by physical pin number (1..64 of the LQFP64 package);
// the pin table says what each pin is and can do, ExtCurrentConfig what it is configured
// as. Every driver claims its pins through CheckPin and ExtCfg, so that SETPIN refuses a
// pin a driver holds and a driver refuses a pin the user has configured. Here too: the
// ADC readings, the DAC pins, the three counter inputs with their edge interrupts, and
// the reset of all I/O. The devices driven through pins (PULSE, IR, KEYPAD, ...) follow.
#include "External.h"

#include <climits>
#include <cstring>
#include <iterator>

#include "PWM.h"
#include "SPI.h"
#include "Tarvik.h"
#include "Timers.h"
#include "VQ_Misc.h"
#include "stm32l4xx_hal.h"

// ---- The pin table -------------------------------------------------------------------------

namespace {

constexpr uint8_t kIo = CAP_DIGITAL_IN | CAP_DIGITAL_OUT;
constexpr uint8_t kAnalogIo = kIo | CAP_ANALOG;
constexpr PinInfo kNone = {PORT_NONE, 0, CAP_UNUSABLE, 0};

constexpr PinInfo Io(PinPortId port, int bit) {
    return {port, static_cast<uint16_t>(1u << bit), kIo, 0};
}
constexpr PinInfo Analog(PinPortId port, int bit, uint32_t channel) {
    return {port, static_cast<uint16_t>(1u << bit), kAnalogIo, channel};
}

}  // namespace

constexpr PinInfo PinDef64[NBRPINS + 1] = {
    kNone,                              // 0: no such pin
    kNone,                              // 1: VBAT
    Io(PORT_C, 13),                     // 2
    kNone,                              // 3: PC14, the 32 kHz crystal
    kNone,                              // 4: PC15, the 32 kHz crystal
    Io(PORT_H, 0),                      // 5
    Io(PORT_H, 1),                      // 6
    kNone,                              // 7: NRST
    Analog(PORT_C, 0, ADC_CHANNEL_1),   // 8: A5
    Analog(PORT_C, 1, ADC_CHANNEL_2),   // 9: A4
    Analog(PORT_C, 2, ADC_CHANNEL_3),   // 10
    Analog(PORT_C, 3, ADC_CHANNEL_4),   // 11
    kNone,                              // 12: VSSA
    kNone,                              // 13: VDDA
    Analog(PORT_A, 0, ADC_CHANNEL_5),   // 14: A0, counter channel 1, IR receiver
    Analog(PORT_A, 1, ADC_CHANNEL_6),   // 15: A1
    kNone,                              // 16: PA2, console transmit (D1)
    kNone,                              // 17: PA3, console receive (D0)
    kNone,                              // 18: VSS
    kNone,                              // 19: VDD
    Analog(PORT_A, 4, ADC_CHANNEL_9),   // 20: A2, DAC channel 1
    Analog(PORT_A, 5, ADC_CHANNEL_10),  // 21: D13, DAC channel 2
    Analog(PORT_A, 6, ADC_CHANNEL_11),  // 22: D12, SPI
    Analog(PORT_A, 7, ADC_CHANNEL_12),  // 23: D11, SPI
    Analog(PORT_C, 4, ADC_CHANNEL_13),  // 24
    Analog(PORT_C, 5, ADC_CHANNEL_14),  // 25
    Analog(PORT_B, 0, ADC_CHANNEL_15),  // 26: A3
    Analog(PORT_B, 1, ADC_CHANNEL_16),  // 27: counter channel 3
    Io(PORT_B, 2),                      // 28
    Io(PORT_B, 10),                     // 29: D6, COM2
    Io(PORT_B, 11),                     // 30: COM2
    kNone,                              // 31: VSS
    kNone,                              // 32: VDD
    Io(PORT_B, 12),                     // 33
    Io(PORT_B, 13),                     // 34: SPI3
    Io(PORT_B, 14),                     // 35: SPI3
    Io(PORT_B, 15),                     // 36: SPI3
    Io(PORT_C, 6),                      // 37
    Io(PORT_C, 7),                      // 38: D9
    Io(PORT_C, 8),                      // 39
    Io(PORT_C, 9),                      // 40
    Io(PORT_A, 8),                      // 41: D7, PWM 1
    Io(PORT_A, 9),                      // 42: D8, COM1, PWM 1
    Io(PORT_A, 10),                     // 43: D2, COM1, PWM 1
    Io(PORT_A, 11),                     // 44: PWM 1
    Io(PORT_A, 12),                     // 45: counter channel 2, COM1 option
    kNone,                              // 46: PA13, debug
    kNone,                              // 47: VSS
    kNone,                              // 48: VDD
    kNone,                              // 49: PA14, debug
    Io(PORT_A, 15),                     // 50
    Io(PORT_C, 10),                     // 51: the SPI2 bus of flash, display and touch
    Io(PORT_C, 11),                     // 52: as 51
    Io(PORT_C, 12),                     // 53: as 51
    Io(PORT_D, 2),                      // 54
    Io(PORT_B, 3),                      // 55: D3, SPI
    Io(PORT_B, 4),                      // 56: D5
    Io(PORT_B, 5),                      // 57: D4
    Io(PORT_B, 6),                      // 58: D10
    Io(PORT_B, 7),                      // 59
    kNone,                              // 60: BOOT0
    Io(PORT_B, 8),                      // 61: D15, I2C, PWM 2
    Io(PORT_B, 9),                      // 62: D14, I2C
    kNone,                              // 63: VSS
    kNone,                              // 64: VDD
};
static_assert(std::size(PinDef64) == NBRPINS + 1);

const PinInfo *PinDef = PinDef64;

namespace {

// Header names: A0..A5 and D0..D15. D0 and D1 are the console's pins, and so invalid.
constexpr uint8_t aMAP64[6] = {14, 15, 20, 26, 9, 8};
constexpr uint8_t dMAP64[16] = {17, 16, 43, 55, 57, 56, 29, 41, 42, 38, 58, 23, 22, 21, 62, 61};

constexpr bool TableIsConsistent() {
    for (int pin = 0; pin <= NBRPINS; pin++) {
        const PinInfo &p = PinDef64[pin];
        bool unusable = p.caps & CAP_UNUSABLE;
        if (unusable != (p.port == PORT_NONE)) return false;
        if (unusable) continue;
        if ((p.caps & kIo) != kIo) return false;                   // every I/O pin is both ways
        if (p.mask == 0 || (p.mask & (p.mask - 1))) return false;  // one bit
        if (((p.caps & CAP_ANALOG) != 0) != (p.channel != 0)) return false;
        uint32_t n = AdcChannelNumber(p.channel);
        if (p.channel && (n < 1 || n > 16 || p.channel != AdcChannelCode(n))) return false;
        for (int other = 1; other < pin; other++) {
            const PinInfo &q = PinDef64[other];
            if (q.port == p.port && q.mask == p.mask) return false;  // one pin per port bit
            if (p.channel && q.channel == p.channel) return false;   // one pin per channel
        }
    }
    return PinDef64[0].caps & CAP_UNUSABLE;
}
static_assert(TableIsConsistent());

constexpr bool NamesAreConsistent() {
    for (uint8_t pin : aMAP64) {
        if (!(PinDef64[pin].caps & CAP_ANALOG)) return false;  // the A names are analog inputs
    }
    for (int i = 0; i < 16; i++) {
        bool console = i < 2;
        if (console != ((PinDef64[dMAP64[i]].caps & CAP_UNUSABLE) != 0)) return false;
    }
    return true;
}
static_assert(NamesAreConsistent());

bool HeaderNames = true;

}  // namespace

GPIO_TypeDef *PinPort(int pin) {
    switch (PinDef64[pin].port) {
        case PORT_A: return GPIOA;
        case PORT_B: return GPIOB;
        case PORT_C: return GPIOC;
        case PORT_D: return GPIOD;
        case PORT_H: return GPIOH;
        default: return nullptr;
    }
}

void SelectPinTable(bool pins64) {
    PinDef = PinDef64;
    HeaderNames = pins64;
}

// ---- Pin state and the pin operations --------------------------------------------------------

int ExtCurrentConfig[NBRPINS + 1];

namespace {

void InitPin(int pin, uint32_t mode, uint32_t pull, uint32_t speed) {
    GPIO_InitTypeDef init = {};
    init.Pin = PinDef64[pin].mask;
    init.Mode = mode;
    init.Pull = pull;
    init.Speed = speed;
    HAL_GPIO_Init(PinPort(pin), &init);
}

}  // namespace

void PinSetBit(int pin, int operation) {
    GPIO_TypeDef *port = PinPort(pin);
    uint16_t mask = PinDef64[pin].mask;
    switch (operation) {
        case PIN_LOW: port->BRR = mask; break;
        case PIN_HIGH: port->BSRR = mask; break;
        case PIN_TOGGLE: port->ODR ^= mask; break;
        case PIN_OUTPUT:
        case PIN_DRIVE:  // push-pull at whatever level the latch holds
            InitPin(pin, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_VERY_HIGH);
            break;
        case PIN_OPEN_DRAIN:
            InitPin(pin, GPIO_MODE_OUTPUT_OD, GPIO_NOPULL, GPIO_SPEED_FREQ_VERY_HIGH);
            break;
        case PIN_INPUT:
        case PIN_RELEASE:
            InitPin(pin, GPIO_MODE_INPUT, GPIO_NOPULL, GPIO_SPEED_FREQ_VERY_HIGH);
            break;
        case PIN_INPUT_PULLUP:
            InitPin(pin, GPIO_MODE_INPUT, GPIO_PULLUP, GPIO_SPEED_FREQ_VERY_HIGH);
            break;
        case PIN_INPUT_PULLDOWN:
            InitPin(pin, GPIO_MODE_INPUT, GPIO_PULLDOWN, GPIO_SPEED_FREQ_VERY_HIGH);
            break;
        default: error("Unknown PinSetBit command");
    }
}

int PinRead(int pin) {
    return HAL_GPIO_ReadPin(PinPort(pin), PinDef64[pin].mask) == GPIO_PIN_SET;
}

int IsInvalidPin(int pin) {
    return pin < 1 || pin > NBRPINS || (PinDef64[pin].caps & CAP_UNUSABLE);
}

int CheckPin(int pin, int flags) {
    bool quiet = flags & PIN_CHECK_QUIET;
    if (IsInvalidPin(pin)) {
        if (quiet) return 0;
        error("Pin % is invalid", pin);
    }
    int state = ExtCurrentConfig[pin];
    if (!(flags & PIN_CHECK_IGNORE_CONFIGURED) && state >= 1 && state <= 99) {
        if (quiet) return 0;
        error("Pin % is in use", pin);
    }
    if (!(flags & PIN_CHECK_IGNORE_STARTUP) && state == RESERVED_STARTUP) {
        if (quiet) return 0;
        error("Pin % is reserved on startup", pin);
    }
    if (!(flags & PIN_CHECK_IGNORE_DEVICE) && state > 99) {
        if (quiet) return 0;
        error("Pin % is in use", pin);
    }
    return 1;
}

// ---- Header names and pin arguments --------------------------------------------------------

int codecheck(unsigned char *p) {
    p = SkipSpace(p);
    int letter = (*p == 'A' || *p == 'a') ? 'A' : (*p == 'D' || *p == 'd') ? 'D' : 0;
    return HeaderNames && letter && IsDigit(p[1]) ? letter : 0;
}

int codemap(int letter, int64_t index) {
    if (letter == 'A') {
        if (index < 0 || index > 5) error("Invalid pin");
        return aMAP64[index];
    }
    if (index < 0 || index > 15) error("Invalid pin");
    return dMAP64[index];
}

int getpinarg(unsigned char *p) {
    p = SkipSpace(p);
    if (int letter = codecheck(p)) return codemap(letter, getinteger(p + 1));
    int64_t n = getinteger(p);
    return n < INT_MIN ? INT_MIN : n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// ---- The microsecond clock -----------------------------------------------------------------

void initusclock(void) {
    TIM2->CNT = 0;
}

uint32_t readusclock(void) {
    return TIM2->CNT / (PeripheralBusSpeed / 1000000);
}

// ---- Analog inputs -----------------------------------------------------------------------

float VCC = 3.3f;
ADC_HandleTypeDef hadc1;
DAC_HandleTypeDef hdac1;

namespace {

int ADCinuse;  // ADC1 is set up on first use and stays so until reset

// One software-started conversion, oversampled 4 times and summed without shift.
void ADC_init(void) {
    if (ADCinuse) return;
    hadc1.Instance = ADC1;
    ADC_InitTypeDef &in = hadc1.Init;
    in.ClockPrescaler = ADC_CLOCK_SYNC_PCLK_DIV4;
    in.Resolution = ADC_RESOLUTION_12B;
    in.DataAlign = ADC_DATAALIGN_RIGHT;
    in.ScanConvMode = ADC_SCAN_DISABLE;
    in.EOCSelection = ADC_EOC_SINGLE_CONV;
    in.LowPowerAutoWait = DISABLE;
    in.ContinuousConvMode = DISABLE;
    in.NbrOfConversion = 1;
    in.DiscontinuousConvMode = DISABLE;
    in.ExternalTrigConv = ADC_SOFTWARE_START;
    in.ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_NONE;
    in.DMAContinuousRequests = DISABLE;
    in.Overrun = ADC_OVR_DATA_OVERWRITTEN;
    in.OversamplingMode = ENABLE;
    in.Oversampling.Ratio = ADC_OVERSAMPLING_RATIO_4;
    in.Oversampling.RightBitShift = ADC_RIGHTBITSHIFT_NONE;
    in.Oversampling.TriggeredMode = ADC_TRIGGEREDMODE_SINGLE_TRIGGER;
    in.Oversampling.OversamplingStopReset = ADC_REGOVERSAMPLING_CONTINUED_MODE;
    if (HAL_ADC_Init(&hadc1) != HAL_OK) error("HAL_ADC_Init");
    ADCinuse = 1;
}

// Converts a channel; the result is the sum of the four samples (0..16380). A differential
// reading (channel i against i + 1) is calibrated first.
uint32_t Convert(uint32_t channel, uint32_t sampling, uint32_t inputMode) {
    ADC_init();
    ADC_ChannelConfTypeDef config = {};
    config.Channel = channel;
    config.Rank = ADC_REGULAR_RANK_1;
    config.SamplingTime = sampling;
    config.SingleDiff = inputMode;
    config.OffsetNumber = ADC_OFFSET_NONE;
    if (HAL_ADC_ConfigChannel(&hadc1, &config) != HAL_OK) error("HAL_ADC_ConfigChannel");
    if (inputMode == ADC_DIFFERENTIAL_ENDED &&
        HAL_ADCEx_Calibration_Start(&hadc1, ADC_DIFFERENTIAL_ENDED) != HAL_OK) {
        error("HAL_ADCEx_Calibration_Start");
    }
    if (HAL_ADC_Start(&hadc1) != HAL_OK) error("HAL_ADC_Start");
    if (HAL_ADC_PollForConversion(&hadc1, 10) != HAL_OK) error("HAL_ADC_PollForConversion");
    return HAL_ADC_GetValue(&hadc1);
}

// The 12-bit average of a single-ended conversion.
uint32_t Reading(uint32_t channel, uint32_t sampling) {
    return Convert(channel, sampling, ADC_SINGLE_ENDED) >> 2;
}

// The supply in whole millivolts, and a 12-bit reading in millivolts of it (truncated).
int VccMillivolts(void) {
    return static_cast<int>(VCC * 1000.0f);
}
int Millivolts(uint32_t reading) {
    return static_cast<int>(reading) * VccMillivolts() / 4095;
}

// A factory calibration word in system memory, taken at VDDA = 3.0 V.
uint16_t CalibrationWord(uint32_t address) {
    return *static_cast<const volatile uint16_t *>(BoardPointerTo(address));
}

void ReturnFloat(float f) {
    fret = f;
    targ = TYPE_FLOAT;
}

void ReturnInteger(int64_t i) {
    iret = i;
    targ = TYPE_INTEGER;
}

// PIN(SREF), PIN(TEMP), PIN(BAT), PIN(VDDA); false for any other argument.
bool InternalMeasurement(unsigned char *p) {
    uint16_t vrefint = CalibrationWord(VREFINT_CAL_ADDR);
    if (checkstring(p, "SREF")) {
        ReturnFloat(vrefint / 4095.0f * 3);
    } else if (checkstring(p, "TEMP")) {
        int ts1 = CalibrationWord(TEMPSENSOR_CAL1_ADDR),
            ts2 = CalibrationWord(TEMPSENSOR_CAL2_ADDR);
        uint32_t reading = Reading(ADC_CHANNEL_TEMPSENSOR, ADC_SAMPLETIME_247CYCLES_5);
        // The calibration points are codes at 3.0 V: bring the reading to that scale.
        int scaled = static_cast<int>(reading * static_cast<uint32_t>(VccMillivolts()) / 3000);
        int span = ts2 != ts1 ? ts2 - ts1 : 1;
        ReturnFloat(static_cast<float>((scaled - ts1) * 80 / span + 30));
    } else if (checkstring(p, "BAT")) {
        // The channel sees a third of the battery voltage.
        uint32_t reading = Reading(ADC_CHANNEL_VBAT, ADC_SAMPLETIME_247CYCLES_5);
        ReturnFloat(static_cast<float>(Millivolts(reading) / 1000.0 * 3));
    } else if (checkstring(p, "VDDA")) {
        // The reference is fixed: what it reads as says what the supply is.
        uint32_t reading = Reading(ADC_CHANNEL_VREFINT, ADC_SAMPLETIME_247CYCLES_5);
        ReturnFloat(reading ? static_cast<float>(vrefint * 3000u / reading) / 1000 : 0);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// ---- Counter inputs ----------------------------------------------------------------------

volatile int INT1Count, INT1Value, INT1Timer, INT1InitTimer;
volatile int INT2Count, INT2Value, INT2Timer, INT2InitTimer;
volatile int INT3Count, INT3Value, INT3Timer, INT3InitTimer;

namespace {

struct CounterPin {
    int pin;
    IRQn_Type irq;  // the EXTI interrupt that serves the pin's line
    uint16_t line;  // the pin's EXTI line, as its pending bit
    volatile int *count, *value, *timer, *initTimer;
};

constexpr CounterPin kCounters[] = {
    {14, EXTI0_IRQn, GPIO_PIN_0, &INT1Count, &INT1Value, &INT1Timer, &INT1InitTimer},
    {45, EXTI15_10_IRQn, GPIO_PIN_12, &INT2Count, &INT2Value, &INT2Timer, &INT2InitTimer},
    {27, EXTI1_IRQn, GPIO_PIN_1, &INT3Count, &INT3Value, &INT3Timer, &INT3InitTimer},
};
// EXTI line n serves bit n of a port.
static_assert(PinDef64[14].mask == GPIO_PIN_0 && PinDef64[45].mask == GPIO_PIN_12 &&
              PinDef64[27].mask == GPIO_PIN_1);

const CounterPin *CounterOf(int pin) {
    for (const CounterPin &c : kCounters) {
        if (c.pin == pin) return &c;
    }
    return nullptr;
}

// An edge on a counter pin (EXTI interrupt, priority 2). In PIN mode the edge closes a
// measurement after InitTimer cycles; otherwise it is counted.
void CounterEdge(const CounterPin &c) {
    if (ExtCurrentConfig[c.pin] == EXT_PIN) {
        *c.timer = *c.timer - 1;
        if (*c.timer <= 0) {
            *c.value = *c.count;
            *c.timer = *c.initTimer;
            *c.count = 0;
        }
    } else {
        *c.count = *c.count + 1;
    }
}

// Input with pull-down, interrupt on rising edges; option is the gate time (FIN), the cycle
// count (PIN) or 0 (CIN).
void SetUpCounter(const CounterPin &c, int mode, int option) {
    InitPin(c.pin, GPIO_MODE_IT_RISING, GPIO_PULLDOWN, GPIO_SPEED_FREQ_VERY_HIGH);
    *c.value = 0;
    *c.count = 0;
    *c.initTimer = option;
    *c.timer = option;
    ExtCurrentConfig[c.pin] = mode;  // the edge interrupt goes by the mode
    // An edge latched while the channel was off is not one to count.
    EXTI->PR1 = c.line;
    NVIC_ClearPendingIRQ(c.irq);
    HAL_NVIC_SetPriority(c.irq, 2, 0);
    HAL_NVIC_EnableIRQ(c.irq);
}

}  // namespace

void PeriodInputTick(void) {
    for (const CounterPin &c : kCounters) {
        if (ExtCurrentConfig[c.pin] == EXT_PIN) *c.count = *c.count + 1;
    }
}

void FrequencyGateTick(void) {
    for (const CounterPin &c : kCounters) {
        if (ExtCurrentConfig[c.pin] != EXT_FIN) continue;
        *c.timer = *c.timer - 1;
        if (*c.timer <= 0) {
            *c.value = *c.count;
            *c.count = 0;
            *c.timer = *c.initTimer;
        }
    }
}

// Line 0 serves the IR receiver while it is open, else counter channel 1; line 1 is
// channel 3 and line 12 channel 2.
void HAL_GPIO_EXTI_Callback(uint16_t line) {
    if (line == GPIO_PIN_0) {
        if (IRmode) {
            IrEdge();
        } else {
            CounterEdge(kCounters[0]);
        }
    } else if (line == GPIO_PIN_1) {
        CounterEdge(kCounters[2]);
    } else if (line == GPIO_PIN_12) {
        CounterEdge(kCounters[1]);
    }
}

// ---- Configuring, writing and reading pins ---------------------------------------------------

namespace {

uint32_t DacChannel(int pin) {
    return pin == 20 ? DAC_CHANNEL_1 : DAC_CHANNEL_2;
}

// The DAC output of pin 20 (channel 1) or 21 (channel 2): analog pin, channel with every
// setting zero (buffered output to the pin, no trigger), started.
void StartDac(int pin) {
    InitPin(pin, GPIO_MODE_ANALOG, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW);
    hdac1.Instance = DAC1;
    if (HAL_DAC_Init(&hdac1) != HAL_OK) BoardHalt("DAC set-up failed");
    DAC_ChannelConfTypeDef config = {};
    if (HAL_DAC_ConfigChannel(&hdac1, &config, DacChannel(pin)) != HAL_OK)
        BoardHalt("DAC channel set-up failed");
    if (HAL_DAC_Start(&hdac1, DacChannel(pin)) != HAL_OK) BoardHalt("DAC start failed");
}

// A DAC channel drives its pin whatever the pin's mode: it must stop when the pin is put
// to another use, or it would fight an output and hold an "off" pin at its voltage.
void StopDac(int pin) {
    DAC1->CR &= ~(DAC_CR_EN1 << DacChannel(pin));
}

}  // namespace

void ExtCfg(int pin, int mode, int option) {
    if (IsInvalidPin(pin)) error("Invalid pin");
    CheckPin(pin, PIN_CHECK_IGNORE_CONFIGURED | PIN_CHECK_IGNORE_DEVICE);
    // What the pin did stops first, also when a driver takes it over: its counter
    // interrupt, its DAC output and its BASIC interrupts.
    const CounterPin *counter = CounterOf(pin);
    if (counter) HAL_NVIC_DisableIRQ(counter->irq);
    if (ExtCurrentConfig[pin] == EXT_DAC) StopDac(pin);
    for (s_inttbl &entry : inttbl) {
        if (entry.PinNbr == pin) entry.PinNbr = 0;
    }
    if (mode >= RESERVED_DEVICE) {
        ExtCurrentConfig[pin] = mode;  // the driver sets the pin up itself
        return;
    }
    PinSetBit(pin, PIN_INPUT);
    if (mode < EXT_OFF || mode > EXT_DAC) error("Invalid configuration");
    uint8_t caps = PinDef64[pin].caps;
    auto need = [](bool ok) {
        if (!ok) error("Invalid configuration");
    };
    switch (mode) {
        case EXT_OFF: InitPin(pin, GPIO_MODE_ANALOG, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW); break;
        case EXT_AIN:
            need(caps & CAP_ANALOG);
            InitPin(pin, GPIO_MODE_ANALOG_ADC_CONTROL, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW);
            break;
        case EXT_DIN:
        case EXT_INTH:
        case EXT_INTL:
        case EXT_INTB:
            need(caps & CAP_DIGITAL_IN);
            InitPin(pin, GPIO_MODE_INPUT, static_cast<uint32_t>(option), GPIO_SPEED_FREQ_VERY_HIGH);
            break;
        case EXT_FIN:
        case EXT_PIN:
        case EXT_CIN:
            need(counter != nullptr && (caps & CAP_DIGITAL_IN));
            SetUpCounter(*counter, mode, option);
            break;
        case EXT_DOUT:
            need(caps & CAP_DIGITAL_OUT);
            InitPin(pin, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_HIGH);
            break;
        case EXT_OOUT:
            need(caps & CAP_DIGITAL_OUT);
            InitPin(pin, GPIO_MODE_OUTPUT_OD, GPIO_NOPULL, GPIO_SPEED_FREQ_VERY_HIGH);
            break;
        case EXT_DAC:
            need(pin == 20 || pin == 21);
            StartDac(pin);
            break;
        default: break;
    }
    ExtCurrentConfig[pin] = mode;
    if (mode == EXT_OFF) ExtSet(pin, 0);
}

void ExtSet(int pin, int64_t value) {
    int state = ExtCurrentConfig[pin];
    if (state == EXT_OFF || state == EXT_DOUT || state == EXT_OOUT) {
        // The latch of an OFF pin holds the level a later DOUT or OOUT drives at once.
        PinSetBit(pin, value ? PIN_HIGH : PIN_LOW);
    } else if (state == EXT_CIN) {
        *CounterOf(pin)->count = static_cast<int>(value);
    } else {
        error("Pin is not an output");
    }
}

int64_t ExtInp(int pin) {
    const CounterPin *counter = CounterOf(pin);
    switch (ExtCurrentConfig[pin]) {
        case EXT_AIN: return Reading(PinDef64[pin].channel, ADC_SAMPLETIME_47CYCLES_5);
        case EXT_FIN:
        case EXT_PIN: return counter ? *counter->value : 0;
        case EXT_CIN: return counter ? *counter->count : 0;
        default: return PinRead(pin);
    }
}

// ---- SETPIN ------------------------------------------------------------------------------

namespace {

struct ModeName {
    const char *name;
    int mode;
};
// In the order they are tried; "0" is OFF, the other numbers are evaluated.
constexpr ModeName kModeNames[] = {
    {"OFF", EXT_OFF},   {"0", EXT_OFF},     {"AIN", EXT_AIN},   {"DIN", EXT_DIN},
    {"FIN", EXT_FIN},   {"PIN", EXT_PIN},   {"CIN", EXT_CIN},   {"INTH", EXT_INTH},
    {"INTL", EXT_INTL}, {"DOUT", EXT_DOUT}, {"OOUT", EXT_OOUT}, {"INTB", EXT_INTB},
    {"DAC", EXT_DAC},
};

uint32_t PullOption(unsigned char *p) {
    if (checkstring(p, "PULLUP")) return GPIO_PULLUP;
    if (checkstring(p, "PULLDOWN")) return GPIO_PULLDOWN;
    error("Invalid option");
}

bool IsInterruptMode(int mode) {
    return mode == EXT_INTH || mode == EXT_INTL || mode == EXT_INTB;
}

}  // namespace

// SETPIN pin, mode [, option [, option]]
void cmd_setpin(void) {
    getargs(&cmdline, 7, ",");
    if (argc < 3) error("Argument count");
    int mode = -1;
    bool keyword = false;
    for (const ModeName &m : kModeNames) {
        if (checkstring(argv[2], m.name)) {
            mode = m.mode;
            keyword = true;
            break;
        }
    }
    if (!keyword) mode = static_cast<int>(getint(argv[2], 1, 11));
    bool third = argc >= 5;
    bool refusesThird = mode == EXT_OFF || mode == EXT_CIN || (keyword && mode == EXT_OOUT) ||
                        (!keyword && mode == EXT_DAC);
    if (third && refusesThird) error("Unexpected text");
    int option = 0;
    switch (mode) {
        case EXT_DIN:
            if (third) option = static_cast<int>(PullOption(argv[4]));
            break;
        case EXT_FIN: option = third ? static_cast<int>(getint(argv[4], 10, 100000)) : 1000; break;
        case EXT_PIN: option = third ? static_cast<int>(getint(argv[4], 1, 10000)) : 1; break;
        case EXT_INTH:
        case EXT_INTL:
        case EXT_INTB:
            if (argc >= 7) option = static_cast<int>(PullOption(argv[6]));
            break;
        case EXT_DOUT:
            if (third) {
                if (!checkstring(argv[4], "OC")) error("Invalid option");
                mode = EXT_OOUT;
            }
            break;
        default: break;
    }
    int pin = getpinarg(argv[0]);
    CheckPin(pin, PIN_CHECK_IGNORE_CONFIGURED);
    ExtCfg(pin, mode, option);
    if (!IsInterruptMode(mode)) return;
    if (argc < 5) error("Argument count");
    s_inttbl *entry = nullptr;
    for (s_inttbl &e : inttbl) {
        if (e.PinNbr == 0) {
            entry = &e;
            break;
        }
    }
    if (!entry) error("Too many interrupts");
    entry->Handler = GetIntAddress(argv[4]);
    entry->LastLevel = static_cast<int>(ExtInp(pin));
    entry->Trigger = mode == EXT_INTH ? TRIG_RISING : mode == EXT_INTL ? TRIG_FALLING : TRIG_EITHER;
    entry->PinNbr = pin;
    InterruptUsed = 1;
}

// ---- PIN( ) and PORT( ) ------------------------------------------------------------------

namespace {

// The arguments of PIN( ) = and PORT( ) =, whose keyword includes the opening bracket: a
// copy of the text up to the matching closing bracket; *after is the text after it.
unsigned char *BracketedArguments(unsigned char *p, unsigned char **after) {
    int depth = 1;
    unsigned char *q = p;
    for (;; q++) {
        if (*q == 0) error("Expected closing bracket");
        if (*q == '"') {
            q++;
            while (*q && *q != '"') q++;
            if (*q == 0) error("Expected closing bracket");
        } else if (*q == '(' || (IsTokenToken(*q) && (TokenType(*q) & KIND_FUNCTION))) {
            depth++;
        } else if (*q == ')' && --depth == 0) {
            break;
        }
    }
    size_t n = static_cast<size_t>(q - p);
    auto *copy = static_cast<unsigned char *>(GetTempMemory(static_cast<int>(n + 1)));
    std::memcpy(copy, p, n);
    copy[n] = 0;
    *after = q + 1;
    return copy;
}

// The value after the "=" of PIN( ) = and PORT( ) =.
unsigned char *AssignedValue(unsigned char *p) {
    p = SkipSpace(p);
    if (*p != tokenEQUAL) error("Invalid syntax");
    p = SkipSpace(p + 1);
    if (AtStatementEnd(p)) error("Invalid syntax");
    return p;
}

// One start, count pair of PORT( ): a pin number, or a header name whose followers are
// the names after it (D2, D3, ...).
struct PortRun {
    int letter;
    int64_t start, count;
    int Pin(int64_t k) const {
        // A start near the top of the 64-bit range names no pin; the sum must not overflow.
        int64_t pin = start <= INT64_MAX - k ? start + k : INT64_MAX;
        if (letter) return codemap(letter, pin);
        return pin > NBRPINS ? NBRPINS + 1 : static_cast<int>(pin);
    }
};

PortRun ParseRun(unsigned char *start, unsigned char *count) {
    PortRun run;
    start = SkipSpace(start);
    run.letter = codecheck(start);
    run.start = getinteger(run.letter ? start + 1 : start);
    run.count = getinteger(count);
    if (run.count < 0 || run.start < 0 || (run.start == 0 && !run.letter))
        error("Invalid argument");
    return run;
}

constexpr int PORT_ITEMS = 255;  // 64 pairs and the commas between them

bool IsInputMode(int state) {
    return state == EXT_DIN || state == EXT_INTH || state == EXT_INTL || state == EXT_INTB;
}

}  // namespace

// PIN(pin) = value
void cmd_pin(void) {
    unsigned char *after;
    int pin = getpinarg(BracketedArguments(cmdline, &after));
    if (IsInvalidPin(pin)) error("Invalid pin");
    unsigned char *value = AssignedValue(after);
    if (ExtCurrentConfig[pin] == EXT_DAC) {
        float volts = getnumber(value);
        if (volts < 0 || volts >= VCC) error("Invalid Voltage");
        auto code = static_cast<uint16_t>(static_cast<double>(volts) / VCC * 4096);
        HAL_DAC_SetValue(&hdac1, DacChannel(pin), DAC_ALIGN_12B_R, code);
        return;
    }
    ExtSet(pin, getinteger(value));
}

// PIN(pin), PIN(SREF), PIN(TEMP), PIN(BAT), PIN(VDDA)
void fun_pin(void) {
    if (InternalMeasurement(ep)) return;
    int pin = getpinarg(ep);
    if (IsInvalidPin(pin)) error("Invalid pin");
    int state = ExtCurrentConfig[pin];
    if (state < EXT_AIN || state > EXT_INTB) error("Pin is not an input");
    const CounterPin *counter = CounterOf(pin);
    switch (state) {
        case EXT_AIN:
            ReturnFloat(Millivolts(Reading(PinDef64[pin].channel, ADC_SAMPLETIME_47CYCLES_5)) /
                        1000.0f);
            break;
        case EXT_FIN:
            ReturnFloat(static_cast<float>(*counter->value) * 1000 /
                        static_cast<float>(*counter->initTimer));
            break;
        case EXT_PIN:
            ReturnFloat(static_cast<float>(*counter->value) /
                        static_cast<float>(*counter->initTimer));
            break;
        case EXT_CIN: ReturnInteger(*counter->count); break;
        default: ReturnInteger(PinRead(pin)); break;
    }
}

// PORT(start, count [, start, count ...]) = value
void cmd_port(void) {
    unsigned char *after;
    unsigned char *args = BracketedArguments(cmdline, &after);
    getargs(&args, PORT_ITEMS, ",");
    if (argc % 4 != 3) error("Invalid syntax");
    int64_t value = getinteger(AssignedValue(after));
    for (int i = 0; i < argc; i += 4) {
        PortRun run = ParseRun(argv[i], argv[i + 2]);
        for (int64_t k = 0; k < run.count; k++) {
            int pin = run.Pin(k);
            if (IsInvalidPin(pin) ||
                (ExtCurrentConfig[pin] != EXT_DOUT && ExtCurrentConfig[pin] != EXT_OOUT)) {
                error("Invalid output pin");
            }
            ExtSet(pin, value & 1);
            value >>= 1;
        }
    }
}

// PORT(start, count [, start, count ...]): the first pin named ends in bit 0.
void fun_port(void) {
    getargs(&ep, PORT_ITEMS, ",");
    if (argc % 4 != 3) error("Invalid syntax");
    uint64_t result = 0;
    for (int i = argc - 3; i >= 0; i -= 4) {
        PortRun run = ParseRun(argv[i], argv[i + 2]);
        for (int64_t k = run.count - 1; k >= 0; k--) {
            int pin = run.Pin(k);
            if (IsInvalidPin(pin) || !IsInputMode(ExtCurrentConfig[pin]))
                error("Invalid input pin");
            result = result * 2 + static_cast<uint64_t>(PinRead(pin));
        }
    }
    ReturnInteger(static_cast<int64_t>(result));
}

// DIFF(pin1, pin2): the voltage of the lower channel of a pair (1-2, 3-4 ... 15-16) against
// the higher, from -VCC to +VCC.
void fun_diff(void) {
    getargs(&ep, 9, ",");
    if (argc != 3) error("Invalid syntax");
    int pins[2] = {getpinarg(argv[0]), getpinarg(argv[2])};
    for (int i = 0; i < 2; i++) {
        if (IsInvalidPin(pins[i])) error("Invalid pin");
        if (ExtCurrentConfig[pins[i]] != EXT_AIN)
            error(i == 0 ? "First pin not analog" : "Second pin not analog");
    }
    uint32_t a = AdcChannelNumber(PinDef64[pins[0]].channel);
    uint32_t b = AdcChannelNumber(PinDef64[pins[1]].channel);
    uint32_t low = a < b ? a : b, high = a < b ? b : a;
    if (high % 2 != 0 || low + 1 != high) error("Not a differential pair");
    int lowPin = a < b ? pins[0] : pins[1];
    uint32_t raw =
        Convert(PinDef64[lowPin].channel, ADC_SAMPLETIME_247CYCLES_5, ADC_DIFFERENTIAL_ENDED);
    // Half the sum of the four samples is a 13-bit reading of 0 .. 2 x VCC; taken in whole
    // millivolts, like every other reading, so that equal inputs read exactly 0.
    int mv = static_cast<int>(raw >> 1) * VccMillivolts() / 4095;
    ReturnFloat(static_cast<float>(mv - VccMillivolts()) / 1000);
}

// ---- Start-up and the reset of all I/O -------------------------------------------------------

void initExtIO(void) {
    __HAL_RCC_GPIOA_CLK_ENABLE();
    __HAL_RCC_GPIOB_CLK_ENABLE();
    __HAL_RCC_GPIOC_CLK_ENABLE();
    __HAL_RCC_GPIOD_CLK_ENABLE();
    __HAL_RCC_GPIOH_CLK_ENABLE();
    // The state a power-on leaves: nothing configured, neither converter set up yet.
    for (int &state : ExtCurrentConfig) state = EXT_OFF;
    VCC = 3.3f;
    ADCinuse = 0;
    hadc1 = ADC_HandleTypeDef{};
    hdac1 = DAC_HandleTypeDef{};
    for (const CounterPin &c : kCounters) {
        *c.count = 0;
        *c.value = 0;
        *c.timer = 0;
        *c.initTimer = 0;
    }
    constexpr int kEveryPin = PIN_CHECK_QUIET | PIN_CHECK_IGNORE_CONFIGURED |
                              PIN_CHECK_IGNORE_DEVICE | PIN_CHECK_IGNORE_STARTUP;
    for (int pin = 1; pin <= NBRPINS; pin++) {
        if (CheckPin(pin, kEveryPin)) ExtCfg(pin, EXT_OFF, 0);
    }
    oc1 = oc2 = oc3 = oc4 = oc5 = 0;
}

void ClearExternalIO(void) {
    SPIClose();
    SPI2Close();
    SPI3Close();
    // The IR receiver and the keypad close; the pins of every driver are reset below.
    IRmode = 0;
    IrGotMsg = 0;
    IrInterrupt = nullptr;
    KeypadInterrupt = nullptr;
    ds18b20Timer = 0xFFFFFFFFu;  // no temperature conversion running
    for (int pin = 1; pin <= NBRPINS; pin++) {
        if (CheckPin(pin,
                     PIN_CHECK_QUIET | PIN_CHECK_IGNORE_CONFIGURED | PIN_CHECK_IGNORE_DEVICE)) {
            ExtCfg(pin, EXT_OFF, 0);
        }
    }
    ClearInterrupts();
    PulseActive = 0;
    for (auto &count : PulseCnt) count = 0;
}

// ---- Devices on pins ---------------------------------------------------------------------

volatile int PulseActive;
volatile int PulseCnt[NBR_PULSE_SLOTS];
volatile int PulsePin[NBR_PULSE_SLOTS];
volatile int IRmode;
volatile int IrGotMsg;
unsigned char *IrInterrupt;
unsigned char *KeypadInterrupt;

// The IR receiver and the keypad are not part of this version: IR and KEYPAD refuse, so
// IRmode and KeypadInterrupt stay clear and these entry points are never reached.
void IrEdge(void) {}
void IrFrameTick(void) {}
int KeypadCheck(void) {
    return 0;
}

void cmd_pulse(void) {
    NotBuilt("PULSE");
}
void cmd_ir(void) {
    NotBuilt("IR");
}
void cmd_lcd(void) {
    NotBuilt("LCD");
}
void cmd_keypad(void) {
    NotBuilt("KEYPAD");
}
void cmd_dht22(void) {
    NotBuilt("DHT22");
}
void cmd_WS2812(void) {
    NotBuilt("WS2812");
}
void fun_distance(void) {
    NotBuilt("DISTANCE");
}
void fun_pulsin(void) {
    NotBuilt("PULSIN");
}
