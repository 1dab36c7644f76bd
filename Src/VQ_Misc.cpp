// Options, date and time, long strings, BASIC interrupts and tick timers, and system control.
#include "VQ_Misc.h"

#include "Tarvik.h"

void cmd_pause(void) { NotBuilt("PAUSE"); }
void cmd_timer(void) { NotBuilt("TIMER"); }
void cmd_date(void) { NotBuilt("DATE$"); }
void cmd_time(void) { NotBuilt("TIME$"); }
void cmd_ireturn(void) { NotBuilt("IRETURN"); }
void cmd_poke(void) { NotBuilt("POKE"); }
void cmd_settick(void) { NotBuilt("SETTICK"); }
void cmd_watchdog(void) { NotBuilt("WATCHDOG"); }
void cmd_cfunction(void) { NotBuilt("DEFINEFONT"); }
void cmd_longString(void) { NotBuilt("LONGSTRING"); }
void fun_timer(void) { NotBuilt("TIMER"); }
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

#include "External.h"
#include "Flash.h"
#include "Draw.h"
#include "FileIO.h"
#include "MiscSTM32.h"
#include "SPI-LCD.h"
#include "Touch.h"
#include "main.h"
#include "stm32l4xx_hal.h"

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

int check_interrupt(void) { return 0; }

void CPUset(int mhz) { (void)mhz; }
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
