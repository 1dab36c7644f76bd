// Options, date and time, long strings, BASIC interrupts and tick timers, and system control.
#include "VQ_Misc.h"

#include "Tarvik.h"

void cmd_date(void) { NotBuilt("DATE$"); }
void cmd_time(void) { NotBuilt("TIME$"); }
void cmd_poke(void) { NotBuilt("POKE"); }
void cmd_watchdog(void) { NotBuilt("WATCHDOG"); }
void cmd_cfunction(void) { NotBuilt("DEFINEFONT"); }
void cmd_longString(void) { NotBuilt("LONGSTRING"); }
void fun_date(void) { NotBuilt("DATE$"); }
void fun_day(void) { NotBuilt("DAY$"); }
void fun_peek(void) { NotBuilt("PEEK"); }
void fun_time(void) { NotBuilt("TIME$"); }
void fun_device(void) { NotBuilt("VQ.DEVICE$"); }
void fun_restart(void) { NotBuilt("VQ.WATCHDOG"); }
void fun_epoch(void) { NotBuilt("EPOCH"); }
void fun_datetime(void) { NotBuilt("DATETIME$"); }
void fun_LInstr(void) { NotBuilt("LINSTR"); }
void fun_LCompare(void) { NotBuilt("LCOMPARE"); }
void fun_LLen(void) { NotBuilt("LLEN"); }
void fun_LGetStr(void) { NotBuilt("LGETSTR$"); }

#include "VQ_Misc.h"

#include <cstring>

#include "Commands.h"
#include "External.h"
#include "Flash.h"
#include "Draw.h"
#include "FileIO.h"
#include "Functions.h"
#include "MiscSTM32.h"
#include "PWM.h"
#include "SPI-LCD.h"
#include "Serial.h"
#include "Timers.h"
#include "Touch.h"
#include "main.h"
#include "stm32l4xx_hal.h"
#include "system_stm32l4xx.h"

OptionRecord Option;
unsigned char *InterruptReturn;
uint32_t PeripheralBusSpeed = 48000000;
int CPUspeed = 48;
volatile int WDTimer;

unsigned char *OnKeyGOSUB;
int InterruptUsed;

unsigned char *GetIntAddress(unsigned char *p) {
    p = SkipSpace(p);
    if (IsNameStart(*p)) {
        int i = FindSubFun(p, 0);
        if (i >= 0) return subfun[i];
        return findlabel(p);
    }
    return findline(static_cast<int>(getinteger(p)), 1);
}

void InitRTC(void) {}
void RefreshClock(void) {}

// ---- OPTION -------------------------------------------------------------------------------------

namespace {

// ON or OFF after a keyword: 1, 0, or -1 for anything else.
int OnOff(unsigned char *p) {
    if (checkstring(p, "ON")) return 1;
    if (checkstring(p, "OFF")) return 0;
    return -1;
}

// The forms that end by saving the record and restarting without the banner.
[[noreturn]] void SaveAndRestart(void) {
    uSec(200000);
    SaveOptions();
    _excep_code = 9996;
    SoftReset();
}

// The highest console rate the UART can make from its 16 MHz kernel clock (16 samples a
// bit) and the lowest its 16-bit divider allows.
constexpr uint32_t kUartKernelHz = 16000000;

void OtherOptions(unsigned char *p) {
    if (checkstring(p, "RESET")) {
        ResetAllOptions();
        SaveAndRestart();
    }
    if (unsigned char *q = checkstring(p, "SERIAL PULLUP")) {
        if (checkstring(q, "ENABLE")) Option.SerialPullup = 1;
        else if (checkstring(q, "DISABLE")) Option.SerialPullup = 0;
        else error("Invalid Command");
        SaveAndRestart();
    }
    if (unsigned char *q = checkstring(p, "RTC CALIBRATE")) {
        Option.RtcCalibrate = static_cast<int16_t>(getint(q, -511, 512));
        SaveAndRestart();
    }
    if (unsigned char *q = checkstring(p, "LCDPANEL")) {
        if (checkstring(q, "DISABLE")) {
            Option.DisplayType = 0;
            Option.LcdDC = Option.LcdCS = Option.LcdReset = 0;
            HRes = VRes = 0;
            SaveAndRestart();
        }
        if (CurrentLinePtr) error("Invalid in a program");
        if (Option.DisplayType != 0) error("Display already configured");
        ConfigDisplay(q);
        SaveAndRestart();
    }
    if (unsigned char *q = checkstring(p, "FLASH")) {
        if (checkstring(q, "DISABLE")) {
            Option.FlashCS = 0;
            Option.Reserved52 = 0;
            SaveAndRestart();
        }
        if (CurrentLinePtr) error("Invalid in a program");
        ConfigFlash(q);
        SaveAndRestart();
    }
    if (unsigned char *q = checkstring(p, "TOUCH")) {
        if (checkstring(q, "DISABLE")) {
            Option.TouchCS = Option.TouchIRQ = 0;
            Option.Reserved59 = 0;
            SaveAndRestart();
        }
        if (CurrentLinePtr) error("Invalid in a program");
        ConfigTouch(q);
        SaveAndRestart();
    }
    if (checkstring(p, "LIST")) {
        printoptions();
        return;
    }
    error("Unrecognised option");
}

}  // namespace

void cmd_option(void) {
    unsigned char *p = cmdline;
    unsigned char *q;
    if ((q = checkstring(p, "BASE"))) {
        if (checkstring(q, "0") || checkstring(q, "1")) {
            if (DimUsed) error("Must be before DIM or LOCAL");
            OptionBase = *SkipSpace(q) - '0';
            return;
        }
    }
    if (checkstring(p, "EXPLICIT")) {
        OptionExplicit = 1;
        return;
    }
    if ((q = checkstring(p, "DEFAULT"))) {
        if (checkstring(q, "INTEGER")) { DefaultType = TYPE_INTEGER; return; }
        if (checkstring(q, "FLOAT")) { DefaultType = TYPE_FLOAT; return; }
        if (checkstring(q, "STRING")) { DefaultType = TYPE_STRING; return; }
        if (checkstring(q, "NONE")) { DefaultType = 0; return; }
    }
    if ((q = checkstring(p, "BREAK"))) {
        BreakKey = static_cast<unsigned char>(getinteger(q) & 0xFF);
        return;
    }
    if ((q = checkstring(p, "MILLISECONDS"))) {
        int v = OnOff(q);
        if (v >= 0) {
            Option.Milliseconds = static_cast<uint8_t>(v);
            return;
        }
    }
    if ((q = checkstring(p, "AUTORUN"))) {
        int v = OnOff(q);
        if (v >= 0) {
            Option.Autorun = static_cast<uint8_t>(v);
            SaveOptions();
            return;
        }
    }
    if ((q = checkstring(p, "AUTOREFRESH"))) {
        int v = OnOff(q);
        if (v >= 0) {
            int t = Option.DisplayType;
            if (t == 3 || t == 4 || t == 5 || t == 8) error("Not valid for this display");
            Option.AutoRefresh = static_cast<uint8_t>(v);
            if (v) RefreshDisplay();
            return;
        }
    }
    if ((q = checkstring(p, "CASE"))) {
        int v = checkstring(q, "LOWER") ? 1 : checkstring(q, "UPPER") ? 2 : checkstring(q, "TITLE") ? 0 : -1;
        if (v >= 0) {
            Option.ListCase = static_cast<uint8_t>(v);
            SaveOptions();
            return;
        }
    }
    if ((q = checkstring(p, "TAB"))) {
        int v = checkstring(q, "2") ? 2 : checkstring(q, "4") ? 4 : checkstring(q, "8") ? 8 : 0;
        if (v) {
            Option.Tab = static_cast<uint8_t>(v);
            SaveOptions();
            return;
        }
    }
    if ((q = checkstring(p, "BAUDRATE"))) {
        if (CurrentLinePtr) error("Invalid in a program");
        int64_t baud = getinteger(q);
        if (baud > PeripheralBusSpeed / 17 || baud > kUartKernelHz / 16) error("Baud rate too high");
        if (baud < 100 || baud < static_cast<int64_t>((kUartKernelHz + 65534) / 65535)) error("Number out of bounds");
        Option.Baudrate = static_cast<uint32_t>(baud);
        SaveOptions();
        VQPrintString("Restart to activate");
        return;
    }
    if ((q = checkstring(p, "VCC"))) {
        float v = getnumber(q);
        if (v > 3.6f) error("VCC too high");
        if (v < 1.8f) error("VCC too low");
        VCC = v;
        return;
    }
    if ((q = checkstring(p, "PIN"))) {
        Option.PIN = static_cast<uint32_t>(getint(q, 0, 99999999));
        SaveOptions();
        return;
    }
    if ((q = checkstring(p, "DISPLAY"))) {
        getargs(&q, 3, ",");
        if (argc != 1 && argc != 3) error("Argument count");
        int lines = static_cast<int>(getint(argv[0], 5, 100));
        int cols = argc == 3 ? static_cast<int>(getint(argv[2], 37, 132)) : Option.Width;
        Option.Height = static_cast<uint8_t>(lines);
        Option.Width = static_cast<uint8_t>(cols);
        SaveOptions();
        return;
    }
    if ((q = checkstring(p, "COLOURCODE")) || (q = checkstring(p, "COLORCODE"))) {
        int v = OnOff(q);
        if (v >= 0) {
            Option.ColourCode = static_cast<uint32_t>(v);
            SaveOptions();
            return;
        }
    }
    if ((q = checkstring(p, "LCDPANEL"))) {
        if (unsigned char *r = checkstring(q, "USER")) {
            if (Option.DisplayType != 0) error("Display already configured");
            ConfigUserPanel(r);
            return;
        }
    }
    OtherOptions(p);
}

// ---- CPU, VQ.Persist -----------------------------------------------------------------------------

void cmd_cpu(void) {
    if (unsigned char *p = checkstring(cmdline, "RESTART")) {
        checkend(p);
        uSec(100000);  // let the console output drain
        _excep_code = 9999;
        SoftReset();
    }
    NotBuilt("CPU");
}

void cmd_persist(void) {
    unsigned char *p = SkipSpace(cmdline);
    if (*p != tokenEQUAL) error("Syntax");
    saved_variable = static_cast<uint64_t>(getinteger(p + 1));
}

void fun_persist(void) {
    iret = static_cast<int64_t>(saved_variable);
    targ = TYPE_INTEGER;
}

// ---- BASIC interrupts, SETTICK, PAUSE, IRETURN and TIMER ------------------------------------
//
// BASIC interrupts never run in interrupt context: the hardware and the tick only raise
// flags and counts, and check_interrupt polls every source between two statements of a
// running program. One handler runs at a time; it ends with IRETURN (a SUB handler's END
// SUB returns to an IRETURN of its own).

s_inttbl inttbl[NBRINTERRUPTS];
unsigned int TickPeriod[NBRSETTICKS];
unsigned char *TickInt[NBRSETTICKS];
volatile unsigned int TickTimer[NBRSETTICKS];

namespace {

// Where a SUB handler's END SUB returns: an IRETURN statement.
unsigned char rti[2];
// The running PAUSE was left for a handler: when it runs again it goes on counting.
int interrupted;

bool PinChanged(s_inttbl &entry) {
    int level = PinRead(entry.PinNbr);
    bool due = (entry.Trigger == TRIG_RISING && level > entry.LastLevel) ||
               (entry.Trigger == TRIG_FALLING && level < entry.LastLevel) ||
               (entry.Trigger == TRIG_EITHER && level != entry.LastLevel);
    entry.LastLevel = level;
    return due;
}

// The routine of the first due source in the fixed order of priority, or null.
unsigned char *DueTarget(void) {
    if (OnKeyGOSUB && kbhitConsole()) return OnKeyGOSUB;
    if (com1_interrupt && SerialRxStatus(1) >= com1_ilevel) return com1_interrupt;
    if (com1_TX_interrupt && com1_TX_complete) {
        com1_TX_complete = 0;
        return com1_TX_interrupt;
    }
    if (com2_interrupt && SerialRxStatus(2) >= com2_ilevel) return com2_interrupt;
    if (com2_TX_interrupt && com2_TX_complete) {
        com2_TX_complete = 0;
        return com2_TX_interrupt;
    }
    if (IrInterrupt && IrGotMsg) {
        IrGotMsg = 0;
        return IrInterrupt;
    }
    if (KeypadInterrupt && KeypadCheck()) return KeypadInterrupt;
    // The scan stops at the first change: later entries keep their level for the next poll.
    for (s_inttbl &entry : inttbl) {
        if (entry.PinNbr && entry.Handler && PinChanged(entry)) return entry.Handler;
    }
    // Periods missed while the program was busy are dropped: the count keeps only the
    // part of a period that has passed since the last one was due (1..period).
    for (int i = 0; i < NBRSETTICKS; i++) {
        if (TickInt[i] && TickTimer[i] > TickPeriod[i]) {
            TickTimer[i] = (TickTimer[i] - 1) % TickPeriod[i] + 1;
            return TickInt[i];
        }
    }
    return nullptr;
}

int CurrentMHz(void) {
    return static_cast<int>(SystemCoreClock / 1000000);
}

void RestoreClock(void) {
    if (CurrentMHz() != CPUspeed) CPUset(CPUspeed);
}

}  // namespace

int check_interrupt(void) {
    // A command typed at the prompt is never interrupted, nor a handler.
    if (!InterruptUsed || InterruptReturn || !CurrentLinePtr) return 0;
    unsigned char *target = DueTarget();
    if (!target) return 0;
    bool sub = *target == cmdSUB;
    if (sub && gosubindex >= MAXGOSUB) {
        // Raised between statements, where no statement is there to skip: it always ends
        // the program, whatever ON ERROR says.
        OptionErrorAbort = 0;
        error("Too many SUBs for interrupt");
    }
    InterruptReturn = nextstmt;
    LocalIndex++;
    if (sub) {
        // The SUB returns through the GOSUB stack to rti; its parameters are not assigned.
        rti[0] = cmdIRET;
        rti[1] = 0;
        errorstack[gosubindex] = CurrentLinePtr;
        SubFunDefStack[gosubindex] = CurrentSubFunDef;
        gosubstack[gosubindex] = rti;
        gosubindex++;
        LocalIndex++;
        SetCurrentSubFun(target);
        while (*target) target++;  // to the end of the SUB's declaration
    }
    nextstmt = target;
    return 1;
}

void ClearInterrupts(void) {
    for (s_inttbl &entry : inttbl) entry = s_inttbl{};
    for (int i = 0; i < NBRSETTICKS; i++) {
        TickInt[i] = nullptr;
        TickPeriod[i] = 0;
        TickTimer[i] = 0;
    }
    OnKeyGOSUB = nullptr;
    InterruptReturn = nullptr;
    InterruptUsed = 0;
    interrupted = 0;
}

// SETTICK period, target [, n]
void cmd_settick(void) {
    getargs(&cmdline, MAX_ARG_COUNT, ",");
    if (argc != 3 && argc != 5) error("Argument count");
    auto period = static_cast<unsigned int>(getint(argv[0], 0, 2147483647));
    int n = argc == 5 ? static_cast<int>(getint(argv[4], 1, NBRSETTICKS)) - 1 : 0;
    if (period == 0) {
        TickInt[n] = nullptr;
        return;
    }
    unsigned char *target = GetIntAddress(argv[2]);
    TickPeriod[n] = period;
    TickTimer[n] = 0;
    TickInt[n] = target;
    InterruptUsed = 1;
}

// IRETURN
void cmd_ireturn(void) {
    if (!InterruptReturn) error("Not in interrupt");
    checkend(cmdline);
    nextstmt = InterruptReturn;
    InterruptReturn = nullptr;
    if (LocalIndex) ClearVars(LocalIndex--);
    TempMemoryIsChanged = 1;
}

// PAUSE ms
void cmd_pause(void) {
    float ms = getnumber(cmdline);
    if (ms < 0) error("Number out of bounds");
    if (ms < 0.05f) return;
    if (ms < 1.5f) {
        uSec(static_cast<unsigned int>(ms * 1000));
        return;
    }
    // Converted before the clock is lowered: a failure must not leave the clock slow.
    auto n = static_cast<unsigned int>(FloatToInt32(ms));
    // Nothing that needs the full clock runs: wait at 2 MHz to save power.
    bool busy = oc1 || oc2 || oc3 || oc4 || oc5 || IRmode || com1 || com2;
    if (CPUspeed > 2 && !busy && CurrentMHz() != 2) CPUset(2);
    if (InterruptReturn) {
        // In a handler: not interrupted by other sources.
        IntPauseTimer = 0;
        while (IntPauseTimer < n) {
            CheckAbort();
            BoardIdle(BOARD_WAIT_TIMER);
        }
        RestoreClock();
        return;
    }
    if (!interrupted) PauseTimer = 0;
    interrupted = 0;
    while (n > PauseTimer) {
        CheckAbort();
        if (check_interrupt()) {
            // After the handler's IRETURN this PAUSE runs again and goes on counting on
            // the same PauseTimer, so the time in the handler is part of the pause.
            RestoreClock();
            unsigned char *p = cmdline;
            while (*p != cmdtoken && *p != 0) p--;
            InterruptReturn = p;
            interrupted = 1;
            return;
        }
        BoardIdle(BOARD_WAIT_TIMER);
    }
    RestoreClock();
}

// TIMER = n
void cmd_timer(void) {
    unsigned char *p = cmdline;
    while (*p && *p != tokenEQUAL) p++;
    if (*p == 0) error("Syntax");
    SetmSecTimer(static_cast<uint64_t>(getinteger(p + 1)));
}

// TIMER: milliseconds since power-on or the last TIMER = n
void fun_timer(void) {
    iret = static_cast<int64_t>(ReadmSecTimer());
    targ = TYPE_INTEGER;
}

// ---- The clock switch ----------------------------------------------------------------------
//
// The core runs from MSI (1 .. 48 MHz), HSI16 (16 MHz) or the PLL (80 MHz, from MSI at 48).
// The bus dividers stay AHB /1, APB1 /2, APB2 /4, so TIM2 counts at the core clock, and the
// console, COM and I2C kernels stay on HSI16 at their rates.

namespace {

// MSI range and flash wait states of each speed.
struct Speed {
    int mhz;
    uint32_t msiRange;
    uint32_t latency;
};
constexpr Speed kSpeeds[] = {
    {1, RCC_MSIRANGE_4, FLASH_LATENCY_0},
    {2, RCC_MSIRANGE_5, FLASH_LATENCY_0},
    {4, RCC_MSIRANGE_6, FLASH_LATENCY_0},
    {8, RCC_MSIRANGE_7, FLASH_LATENCY_0},
    {16, 0, FLASH_LATENCY_0},
    {24, RCC_MSIRANGE_9, FLASH_LATENCY_1},
    {32, RCC_MSIRANGE_10, FLASH_LATENCY_1},
    {48, RCC_MSIRANGE_11, FLASH_LATENCY_2},
    {80, 0, FLASH_LATENCY_4},
};

void SelectSystemClock(uint32_t source, uint32_t latency) {
    RCC_ClkInitTypeDef clk = {};
    clk.ClockType =
        RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
    clk.SYSCLKSource = source;
    clk.AHBCLKDivider = RCC_SYSCLK_DIV1;
    clk.APB1CLKDivider = RCC_HCLK_DIV2;
    clk.APB2CLKDivider = RCC_HCLK_DIV4;
    if (HAL_RCC_ClockConfig(&clk, latency) != HAL_OK) BoardHalt("clock switch failed");
}

// HSI16 and the crystal on, MSI at 48 MHz, and the PLL at 80 MHz from it or off.
void ConfigureOscillators(bool pll) {
    RCC_OscInitTypeDef osc = {};
    osc.OscillatorType = RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_LSE | RCC_OSCILLATORTYPE_MSI;
    osc.HSIState = RCC_HSI_ON;
    osc.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
    osc.LSEState = RCC_LSE_ON;
    osc.MSIState = RCC_MSI_ON;
    osc.MSICalibrationValue = RCC_MSICALIBRATION_DEFAULT;
    osc.MSIClockRange = RCC_MSIRANGE_11;
    osc.PLL.PLLState = pll ? RCC_PLL_ON : RCC_PLL_OFF;
    if (pll) {
        osc.PLL.PLLSource = RCC_PLLSOURCE_MSI;  // 48 MHz / 6 x 40 / 4
        osc.PLL.PLLM = 6;
        osc.PLL.PLLN = 40;
        osc.PLL.PLLR = RCC_PLLR_DIV4;
        osc.PLL.PLLP = RCC_PLLP_DIV7;
        osc.PLL.PLLQ = RCC_PLLQ_DIV2;
    }
    if (HAL_RCC_OscConfig(&osc) != HAL_OK) BoardHalt("oscillator set-up failed");
}

void SetMsiRange(uint32_t range) {
    RCC_OscInitTypeDef osc = {};
    osc.OscillatorType = RCC_OSCILLATORTYPE_MSI;
    osc.MSIState = RCC_MSI_ON;
    osc.MSICalibrationValue = RCC_MSICALIBRATION_DEFAULT;
    osc.MSIClockRange = range;
    osc.PLL.PLLState = RCC_PLL_NONE;
    if (HAL_RCC_OscConfig(&osc) != HAL_OK) BoardHalt("oscillator set-up failed");
}

}  // namespace

void CPUset(int mhz) {
    const Speed *speed = nullptr;
    for (const Speed &s : kSpeeds) {
        if (s.mhz == mhz) speed = &s;
    }
    if (!speed || mhz == CurrentMHz()) return;
    uint32_t masked = __get_PRIMASK();
    __disable_irq();
    // No console byte may be on its way in while the clocks change.
    while ((USART2->ISR & USART_ISR_BUSY) || !(USART2->ISR & USART_ISR_REACK)) {
    }
    SelectSystemClock(RCC_SYSCLKSOURCE_HSI, FLASH_LATENCY_0);
    if (mhz == 80) {
        ConfigureOscillators(true);
        SelectSystemClock(RCC_SYSCLKSOURCE_PLLCLK, speed->latency);
    } else if (mhz != 16) {
        ConfigureOscillators(false);
        SelectSystemClock(RCC_SYSCLKSOURCE_MSI, FLASH_LATENCY_2);
        if (mhz != 48) {
            SetMsiRange(speed->msiRange);
            SelectSystemClock(RCC_SYSCLKSOURCE_MSI, speed->latency);  // fewer wait states now
        }
    }
    SystemCoreClock = static_cast<uint32_t>(mhz) * 1000000u;
    PeripheralBusSpeed = SystemCoreClock;
    HAL_SYSTICK_Config(SystemCoreClock / 1000);
    __set_PRIMASK(masked);
}
