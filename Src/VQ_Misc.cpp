// Options, date and time, long strings, BASIC interrupts and tick timers, and system control.
#include "VQ_Misc.h"

#include "Tarvik.h"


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
#include "SPI.h"
#include "Serial.h"
#include "SerialFileIO.h"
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

// ---- Date and time ------------------------------------------------------------------------------
//
// The calendar lives in the RTC, which counts through resets and sleep on the 32.768 kHz
// crystal; the clock variables here are only a copy, refreshed by every read of the clock
// and written through to the RTC by every change. Seconds counts run from 1970-01-01
// 00:00:00 on the proleptic Gregorian calendar, without time zones or daylight saving.

RTC_HandleTypeDef hrtc;

namespace {

// The copy of the RTC: RtcGetTime fills it, WriteClock writes it back.
struct ClockCopy {
    int second, minute, hour;  // 0..59, 0..59, 0..23
    int day, month, year;      // 1..31, 1..12, 2000..2255 (the RTC keeps year - 2000 in a byte)
    int day_of_week;           // 1 = Monday .. 7 = Sunday; the RTC advances it itself
    int milliseconds;          // 0..1000 into the current second
};
ClockCopy rtcCopy;

// Indexed by day_of_week.
constexpr const char *daystrings[] = {"dummy",    "Monday", "Tuesday",  "Wednesday",
                                      "Thursday", "Friday", "Saturday", "Sunday"};
static_assert(sizeof daystrings / sizeof daystrings[0] == 8);
// Days before each month of a common year.
constexpr int monoff[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
static_assert(sizeof monoff / sizeof monoff[0] == 12);

// The RTC's synchronous prescaler: the sub-second counter runs down from it within a second.
constexpr uint32_t kSyncPrediv = 4095;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

[[noreturn]] void RtcFailed(void) { error("RTC hardware error"); }

// The time must be read before the date: reading it freezes the date until then.
bool ReadRtc(RTC_TimeTypeDef *t, RTC_DateTypeDef *d) {
    return HAL_RTC_GetTime(&hrtc, t, RTC_FORMAT_BIN) == HAL_OK &&
           HAL_RTC_GetDate(&hrtc, d, RTC_FORMAT_BIN) == HAL_OK;
}

int MillisecondsOf(const RTC_TimeTypeDef &t) {
    return 1000 - static_cast<int>(t.SubSeconds * 1000 / kSyncPrediv);
}

void CopyClock(const RTC_TimeTypeDef &t, const RTC_DateTypeDef &d) {
    rtcCopy.second = t.Seconds;
    rtcCopy.minute = t.Minutes;
    rtcCopy.hour = t.Hours;
    rtcCopy.day = d.Date;
    rtcCopy.month = d.Month;
    rtcCopy.year = d.Year + 2000;
    rtcCopy.day_of_week = d.WeekDay;
}

// The clock variables into the RTC: the time, then the date.
bool WriteClock(void) {
    RTC_TimeTypeDef t = {};
    t.Hours = static_cast<uint8_t>(rtcCopy.hour);
    t.Minutes = static_cast<uint8_t>(rtcCopy.minute);
    t.Seconds = static_cast<uint8_t>(rtcCopy.second);
    t.TimeFormat = RTC_HOURFORMAT12_AM;
    t.DayLightSaving = RTC_DAYLIGHTSAVING_NONE;
    t.StoreOperation = RTC_STOREOPERATION_RESET;
    RTC_DateTypeDef d = {};
    d.WeekDay = static_cast<uint8_t>(rtcCopy.day_of_week);
    d.Month = static_cast<uint8_t>(rtcCopy.month);
    d.Date = static_cast<uint8_t>(rtcCopy.day);
    d.Year = static_cast<uint8_t>(rtcCopy.year - 2000);
    return HAL_RTC_SetTime(&hrtc, &t, RTC_FORMAT_BIN) == HAL_OK &&
           HAL_RTC_SetDate(&hrtc, &d, RTC_FORMAT_BIN) == HAL_OK;
}

// Stores a new date or time: the tick stands still meanwhile.
void update_clock(void) {
    mT4IntEnable(0);
    bool ok = WriteClock();
    mT4IntEnable(1);
    if (!ok) RtcFailed();
}

void RtcGetTime(void) {
    RTC_TimeTypeDef t;
    RTC_DateTypeDef d;
    if (!ReadRtc(&t, &d)) RtcFailed();
    rtcCopy.milliseconds = MillisecondsOf(t);
    // Within the last few counts of a second, read until the new second shows, so that a
    // time near the end of one second is never followed by the same second again.
    if (t.SubSeconds <= 4) {
        uint8_t first = t.Seconds;
        do {
            if (!ReadRtc(&t, &d)) RtcFailed();
            rtcCopy.milliseconds = MillisecondsOf(t);
        } while (t.Seconds == first);
    }
    CopyClock(t, d);
}

// The fields of text separated by any one of delims, each converted as a decimal integer
// from its leading characters (blanks unless a blank separates, a sign, digits; anything
// after them is ignored, and no digits give 0). Blanks around the whole text do not count.
// Returns how many fields there are (a blank text has none); at most max are stored.
int SplitNumbers(const char *text, const char *delims, int *out, int max) {
    const char *end = text + std::strlen(text);
    while (end > text && end[-1] == ' ') end--;
    while (text < end && *text == ' ') text++;
    if (text == end) return 0;
    bool blankSeparates = std::strchr(delims, ' ') != nullptr;
    bool dashSeparates = std::strchr(delims, '-') != nullptr;
    int n = 0;
    for (const char *p = text;;) {
        while (!blankSeparates && p < end && (*p == ' ' || *p == '\t')) p++;
        bool negative = p < end && *p == '-' && !dashSeparates;
        if (p < end && (*p == '+' || negative)) p++;
        int64_t v = 0;
        for (; p < end && IsDigit(*p); p++) {
            if (v < 1000000000) v = v * 10 + (*p - '0');
        }
        if (n < max) out[n] = static_cast<int>(negative ? -v : v);
        n++;
        while (p < end && !std::strchr(delims, *p)) p++;
        if (p == end) return n;
        p++;
    }
}

bool ValidTime(int h, int m, int s) {
    return h >= 0 && h <= 23 && m >= 0 && m <= 59 && s >= 0 && s <= 59;
}

// A year of two digits is one of this century.
int FullYear(int y) { return y >= 0 && y <= 99 ? y + 2000 : y; }

CalendarRecord Record(int d, int m, int y, int h, int mi, int s) {
    CalendarRecord r = {};
    r.tm_sec = s;
    r.tm_min = mi;
    r.tm_hour = h;
    r.tm_mday = d;
    r.tm_mon = m - 1;
    r.tm_year = y - 1900;
    return r;
}

// 1 = Monday .. 7 = Sunday.
int Weekday(int d, int m, int y) {
    CalendarRecord r;
    SecondsToCalendar(CalendarToSeconds(Record(d, m, y, 0, 0, 0)), &r);
    return r.tm_wday == 0 ? 7 : r.tm_wday;
}

char *TwoDigits(char *p, int v) {
    *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

// dd-mm-yyyy
char *DateText(char *p, int d, int m, int y) {
    p = TwoDigits(p, d);
    *p++ = '-';
    p = TwoDigits(p, m);
    *p++ = '-';
    IntToStr(p, y, 10);
    return p + std::strlen(p);
}

// hh:mm:ss
char *TimeText(char *p, int h, int mi, int s) {
    p = TwoDigits(p, h);
    *p++ = ':';
    p = TwoDigits(p, mi);
    *p++ = ':';
    p = TwoDigits(p, s);
    *p = 0;
    return p;
}

void ReturnCString(const char *text) {
    unsigned char *s = GetTempStrMemory();
    std::strcpy(reinterpret_cast<char *>(s), text);
    sret = CtoM(s);
    targ = TYPE_STRING;
}

}  // namespace

int64_t CalendarToSeconds(const CalendarRecord &tm) {
    int64_t y = tm.tm_year;
    int64_t days = 365 * (y - 70) + (y + 1899) / 4 - (y + 1899) / 100 + (y + 1899) / 400 - 477 +
                   monoff[tm.tm_mon];
    if (tm.tm_mon > 1 && IsLeap(y + 1900)) days++;
    days += tm.tm_mday - 1;
    return ((days * 24 + tm.tm_hour) * 60 + tm.tm_min) * 60 + tm.tm_sec;
}

void SecondsToCalendar(int64_t seconds, CalendarRecord *tm) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    tm->tm_hour = static_cast<int>(rest / 3600);
    tm->tm_min = static_cast<int>(rest / 60 % 60);
    tm->tm_sec = static_cast<int>(rest % 60);
    // Counted from 0000-03-01, in eras of 400 years (146097 days): a year runs from March,
    // so that the leap day is its last.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;                                       // 0..146096
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // 0..365 from March 1
    int64_t mp = (5 * doy + 2) / 153;                                     // 0 March .. 11 February
    int64_t y = yoe + era * 400 + (mp >= 10 ? 1 : 0);
    tm->tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    tm->tm_mon = static_cast<int>(mp < 10 ? mp + 2 : mp - 10);
    tm->tm_year = static_cast<int>(y - 1900);
    int64_t wday = (z + 3) % 7;  // 0000-03-01 was a Wednesday
    tm->tm_wday = static_cast<int>(wday < 0 ? wday + 7 : wday);
    tm->tm_yday = static_cast<int>(mp >= 10 ? doy - 306 : doy + 59 + (IsLeap(y) ? 1 : 0));
    tm->tm_isdst = 0;
}

void InitRTC(void) {
    hrtc.Instance = RTC;
    hrtc.Init.HourFormat = RTC_HOURFORMAT_24;
    hrtc.Init.AsynchPrediv = 7;  // 32768 Hz / 8 / 4096 = 1 Hz
    hrtc.Init.SynchPrediv = kSyncPrediv;
    hrtc.Init.OutPut = RTC_OUTPUT_DISABLE;
    hrtc.Init.OutPutRemap = RTC_OUTPUT_REMAP_NONE;
    hrtc.Init.OutPutPolarity = RTC_OUTPUT_POLARITY_HIGH;
    hrtc.Init.OutPutType = RTC_OUTPUT_TYPE_OPENDRAIN;
    if (HAL_RTC_Init(&hrtc) != HAL_OK) BoardHalt("RTC set-up failed");
    RTC_TimeTypeDef t;
    RTC_DateTypeDef d;
    if (!ReadRtc(&t, &d)) BoardHalt("RTC read failed");
    CopyClock(t, d);
    rtcCopy.milliseconds = MillisecondsOf(t);
    // A clock never set (or set before 2018) starts at midnight on 2000-01-01, a Saturday
    // that the RTC is told is a Monday, as it always has been.
    if (d.Year <= 17) {
        rtcCopy.hour = rtcCopy.minute = rtcCopy.second = 0;
        rtcCopy.day = rtcCopy.month = 1;
        rtcCopy.year = 2000;
        rtcCopy.day_of_week = 1;
        if (!WriteClock()) BoardHalt("RTC write failed");
    }
    // OPTION RTC CALIBRATE v: v clock pulses more (or fewer) every 32 seconds. A stored
    // value out of range (a damaged options page) must not stop the board: it is limited.
    int v = Option.RtcCalibrate;
    if (v < -511) v = -511;
    if (v > 512) v = 512;
    uint32_t plus = v > 0 ? RTC_SMOOTHCALIB_PLUSPULSES_SET : RTC_SMOOTHCALIB_PLUSPULSES_RESET;
    auto minus = static_cast<uint32_t>(v > 0 ? 512 - v : -v);
    if (HAL_RTCEx_SetSmoothCalib(&hrtc, RTC_SMOOTHCALIB_PERIOD_32SEC, plus, minus) != HAL_OK) {
        BoardHalt("RTC calibration failed");
    }
}

void RefreshClock(void) { RtcGetTime(); }

// DATE$ = "dd-mm-yy" or "dd/mm/yyyy"
void cmd_date(void) {
    unsigned char *p = cmdline;
    while (*p && *p != tokenEQUAL) p++;
    if (*p == 0) error("Syntax");
    int f[3];
    if (SplitNumbers(getCstring(p + 1), "-/", f, 3) != 3) error("Syntax");
    int d = f[0], m = f[1], y = FullYear(f[2]);
    if (d < 1 || d > 31 || m < 1 || m > 12 || y < 2000 || y > 2999) error("Invalid date");
    // The time of day is written back with the date: as it is now, not as last read.
    RtcGetTime();
    rtcCopy.day = d;
    rtcCopy.month = m;
    rtcCopy.year = y;
    rtcCopy.day_of_week = Weekday(d, m, y);
    update_clock();
}

// TIME$ = "hh[:mm[:ss]]"
void cmd_time(void) {
    unsigned char *p = cmdline;
    while (*p && *p != tokenEQUAL) p++;
    if (*p == 0) error("Syntax");
    int f[3] = {0, 0, 0};
    int n = SplitNumbers(getCstring(p + 1), ":", f, 3);
    if (n < 1 || n > 3) error("Syntax");
    if (!ValidTime(f[0], f[1], f[2])) error("Invalid time");
    // The date is written back with the time: as it is now, not as last read.
    RtcGetTime();
    rtcCopy.hour = f[0];
    rtcCopy.minute = f[1];
    rtcCopy.second = f[2];
    update_clock();
}

// DATE$: "dd-mm-yyyy"
void fun_date(void) {
    RtcGetTime();
    char text[16];
    DateText(text, rtcCopy.day, rtcCopy.month, rtcCopy.year);
    ReturnCString(text);
}

// TIME$: "hh:mm:ss", with ".mmm" under OPTION MILLISECONDS ON
void fun_time(void) {
    RtcGetTime();
    char text[16];
    char *p = TimeText(text, rtcCopy.hour, rtcCopy.minute, rtcCopy.second);
    if (Option.Milliseconds) {
        *p++ = '.';
        *p++ = static_cast<char>('0' + rtcCopy.milliseconds / 100 % 10);
        p = TwoDigits(p, rtcCopy.milliseconds % 100);
        *p = 0;
    }
    ReturnCString(text);
}

// DAY$(NOW) or DAY$(date text)
void fun_day(void) {
    if (unsigned char *q = checkstring(ep, "NOW")) {
        checkend(q);
        RtcGetTime();
        ReturnCString(daystrings[rtcCopy.day_of_week & 7]);
        return;
    }
    int f[3];
    if (SplitNumbers(getCstring(ep), "-/", f, 3) != 3) error("Syntax");
    int d = f[0], m = f[1], y = FullYear(f[2]);
    if (d < 1 || d > 31 || m < 1 || m > 12 || y < 1902 || y > 2999) error("Invalid date");
    ReturnCString(daystrings[Weekday(d, m, y)]);
}

// EPOCH(NOW) or EPOCH("dd-mm-yyyy hh:mm:ss"): seconds since 1970-01-01 00:00:00
void fun_epoch(void) {
    targ = TYPE_INTEGER;
    if (unsigned char *q = checkstring(ep, "NOW")) {
        checkend(q);
        RtcGetTime();
        const ClockCopy &c = rtcCopy;
        iret = CalendarToSeconds(Record(c.day, c.month, c.year, c.hour, c.minute, c.second));
        return;
    }
    int f[6];
    if (SplitNumbers(getCstring(ep), "-/ :", f, 6) != 6) error("Syntax");
    int d = f[0], m = f[1], y = FullYear(f[2]);
    if (d < 1 || d > 31 || m < 1 || m > 12 || y < 1902 || y > 2999) error("Invalid date");
    if (!ValidTime(f[3], f[4], f[5])) error("Invalid time");
    iret = CalendarToSeconds(Record(d, m, y, f[3], f[4], f[5]));
}

// DATETIME$(NOW) or DATETIME$(seconds): "dd-mm-yyyy hh:mm:ss"
void fun_datetime(void) {
    int d, m, y, h, mi, s;
    if (unsigned char *q = checkstring(ep, "NOW")) {
        checkend(q);
        RtcGetTime();
        const ClockCopy &c = rtcCopy;
        d = c.day, m = c.month, y = c.year, h = c.hour, mi = c.minute, s = c.second;
    } else {
        CalendarRecord r;
        SecondsToCalendar(getint(ep, INT32_MIN, INT32_MAX), &r);
        d = r.tm_mday, m = r.tm_mon + 1, y = r.tm_year + 1900;
        h = r.tm_hour, mi = r.tm_min, s = r.tm_sec;
    }
    char text[32];
    char *p = DateText(text, d, m, y);
    *p++ = ' ';
    TimeText(p, h, mi, s);
    ReturnCString(text);
}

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
        int type = -1;
        if (checkstring(q, "INTEGER")) type = TYPE_INTEGER;
        else if (checkstring(q, "FLOAT")) type = TYPE_FLOAT;
        else if (checkstring(q, "STRING")) type = TYPE_STRING;
        else if (checkstring(q, "NONE")) type = 0;
        if (type >= 0) {
            DefaultType = type;
            // Which entry a name without a suffix may stand for has changed: what the
            // look-up caches remember is checked again.
            VariableTableChanged();
            return;
        }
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

// ---- System control: CPU speed, sleep and restart, WATCHDOG, POKE and PEEK, VQ.Persist ----------
//
// Sleep is the chip's STOP2 mode: the core and its fast clocks stop, the RTC and the pins
// stay. Before it the console's output drains and the peripherals that need the fast clock
// are put to rest; after it the start-up clocks come back and then the configured speed.

namespace {

// Waits until the console has sent everything and is not in the middle of receiving.
void WaitConsoleTxEmpty(void) {
    while (ConsoleTxBufHead != ConsoleTxBufTail) BoardIdle(BOARD_WAIT_OUTPUT);
}
void WaitConsoleIdle(void) {
    while ((USART2->ISR & USART_ISR_BUSY) || !(USART2->ISR & USART_ISR_REACK)) {
    }
}

void gottosleep(void) {
    FlashPowerDown();
    if (!IRmode) CPUset(1);
    HAL_SuspendTick();
    __HAL_RCC_GPIOB_CLK_DISABLE();  // port A stays clocked: it holds the wake-up pin
    __HAL_RCC_GPIOC_CLK_DISABLE();
    __HAL_RCC_GPIOD_CLK_DISABLE();
    __HAL_RCC_GPIOH_CLK_DISABLE();
}

void wakeup(void) {
    __HAL_RCC_GPIOB_CLK_ENABLE();
    __HAL_RCC_GPIOC_CLK_ENABLE();
    __HAL_RCC_GPIOD_CLK_ENABLE();
    __HAL_RCC_GPIOH_CLK_ENABLE();
    HAL_ResumeTick();
    CurrentSPIDevice = -1;
    if (!IRmode) CPUset(CPUspeed);
    putConsole(0);  // two zero bytes on the console mark the wake-up
    putConsole(0);
    FlashRelease();
}

// STOP2 until an enabled interrupt that runs in stop mode; the console may wake it too.
// The clock after waking is MSI (the wake-up-clock bit clear); the start-up clock set-up
// then runs again.
void Stop2(void) {
    gottosleep();
    USART2->CR1 |= USART_CR1_UESM;
    HAL_PWREx_EnterSTOP2Mode(PWR_STOPENTRY_WFI);
    USART2->CR1 &= ~USART_CR1_UESM;
    SystemClock_Config();
    PeripheralBusSpeed = SystemCoreClock;
}

// Until the console or an edge on pin 14 (PA0) wakes the processor.
void SleepUntilWoken(void) {
    RCC->CFGR &= ~RCC_CFGR_STOPWUCK;
    GPIO_InitTypeDef gpio = {};
    gpio.Pin = GPIO_PIN_0;
    gpio.Mode = GPIO_MODE_IT_RISING_FALLING;
    gpio.Pull = GPIO_PULLUP;
    HAL_GPIO_Init(GPIOA, &gpio);
    WaitConsoleTxEmpty();
    HAL_NVIC_SetPriority(EXTI0_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(EXTI0_IRQn);
    WaitConsoleIdle();
    Stop2();
    wakeup();
}

// One period of a timed sleep: ticks of the RTC wake-up timer at 2048 Hz, or until the
// console wakes the processor.
void SleepPeriod(uint32_t ticks) {
    RCC->CFGR &= ~RCC_CFGR_STOPWUCK;
    if (HAL_RTCEx_DeactivateWakeUpTimer(&hrtc) != HAL_OK ||
        HAL_RTCEx_SetWakeUpTimer_IT(&hrtc, ticks, RTC_WAKEUPCLOCK_RTCCLK_DIV16) != HAL_OK) {
        error("RTC hardware error");
    }
    __HAL_RTC_WAKEUPTIMER_EXTI_ENABLE_IT();
    WaitConsoleTxEmpty();
    WaitConsoleIdle();
    HAL_NVIC_EnableIRQ(RTC_WKUP_IRQn);
    Stop2();
    __HAL_RTC_WAKEUPTIMER_EXTI_DISABLE_IT();
    wakeup();
}

}  // namespace

// CPU n | CPU SLEEP [s] | CPU RESTART
void cmd_cpu(void) {
    if (unsigned char *p = checkstring(cmdline, "RESTART")) {
        checkend(p);
        uSec(100000);  // let the console output drain
        _excep_code = 9999;
        SoftReset();
    }
    if (unsigned char *p = checkstring(cmdline, "SLEEP")) {
        if (AtStatementEnd(p)) {
            SleepUntilWoken();
            return;
        }
        float s = getnumber(p);
        if (!(s > 1.0f / 2048)) error("Invalid period");
        // The wake-up timer counts at most 65536 ticks: long sleeps go in 30-second periods.
        while (s > 30) {
            s -= 30;
            SleepPeriod(61440);
        }
        SleepPeriod(static_cast<uint32_t>(s * 2048));
        return;
    }
    int64_t mhz = getinteger(cmdline);
    switch (mhz) {
    case 2: case 4: case 8: case 16: case 24: case 32: case 48: case 80: break;
    default: error("Invalid CPU speed");
    }
    CPUspeed = static_cast<int>(mhz);
    CPUset(CPUspeed);
}

// WATCHDOG ms | WATCHDOG OFF: the tick restarts the processor when ms pass without another
void cmd_watchdog(void) {
    if (unsigned char *p = checkstring(cmdline, "OFF")) {
        checkend(p);
        WDTimer = 0;
        return;
    }
    int64_t ms = getinteger(cmdline);
    if (ms <= 0) error("Invalid argument");
    if (ms > INT32_MAX) error("Number out of bounds");
    WDTimer = static_cast<int>(ms);
}

// VQ.Watchdog: 1 after a start-up caused by the watchdog
void fun_restart(void) {
    iret = WatchdogSet;
    targ = TYPE_INTEGER;
}

namespace {

// Addresses are the chip's. POKE BYTE and WORD may write the heap, the second RAM bank and
// the peripherals; PEEK BYTE and WORD may read the heap and everything from the flash up.
bool PokeAllowed(uint32_t a, uint32_t n) {
    uint32_t ramEnd = BoardAddressOf(RAMEND);
    return (a >= SRAM1_BASE && a + n <= ramEnd) ||
           (a >= SRAM2_BASE && a + n <= SRAM2_BASE + 0x10000u) ||
           (a >= 0x40000000u && a + n <= 0x40080000u);
}
bool PeekAllowed(uint32_t a) {
    return (a >= SRAM1_BASE && a < BoardAddressOf(RAMEND)) || (a >= FLASH_BASE && a <= 0x800FFFFFu);
}

// An address where nothing answers is refused like one outside the allowed areas.
uint32_t BusRead(uint32_t a, int bytes) {
    uint32_t v;
    if (!BoardBusRead(a, bytes, &v)) error("Address");
    return v;
}
void BusWrite(uint32_t a, int bytes, uint32_t v) {
    if (!BoardBusWrite(a, bytes, v)) error("Address");
}

// The chip address of the variable named at p.
uint32_t VariableAddress(unsigned char *p) {
    return BoardAddressOf(findvar(p, FIND_MUST_EXIST | FIND_EMPTY_BRACKETS));
}

// The address of the VARTBL, VAR and hi, lo forms; first and second are their two arguments.
uint32_t OffsetAddress(unsigned char *first, unsigned char *second, bool forWrite) {
    if (unsigned char *q = checkstring(first, "VARTBL")) {
        checkend(q);
        return BoardAddressOf(vartbl) + static_cast<uint32_t>(getinteger(second));
    }
    if (unsigned char *q = checkstring(first, "PROGMEM"); q && !forWrite) {
        checkend(q);
        return BoardAddressOf(ProgFlash) + static_cast<uint32_t>(getinteger(second));
    }
    if (unsigned char *q = checkstring(first, "VAR")) {
        uint32_t a = VariableAddress(q);
        if (forWrite && (VarTable()[VarIndex].type & VAR_CONST)) error("Cannot change a constant");
        return a + static_cast<uint32_t>(getinteger(second));
    }
    // Any 64-bit values: the address is taken modulo 2^32, as the chip's 32-bit sum would be.
    uint64_t hi = static_cast<uint64_t>(getinteger(first)), lo = static_cast<uint64_t>(getinteger(second));
    return static_cast<uint32_t>(hi * 65536u + lo);
}

// BYTE or WORD before an address: the access width (1 or 4) with p at the address, or 0.
int AccessWidth(unsigned char *arg, unsigned char **p) {
    if ((*p = checkstring(arg, "BYTE"))) return 1;
    if ((*p = checkstring(arg, "WORD"))) return 4;
    return 0;
}

}  // namespace

// POKE BYTE addr, v | POKE WORD addr, v | POKE VARTBL, offset, v | POKE VAR var, offset, v |
// POKE hi, lo, v
void cmd_poke(void) {
    getargs(&cmdline, 5, ",");
    if (argc == 0) error("Argument count");
    unsigned char *p;
    int width = AccessWidth(argv[0], &p);
    if (width) {
        if (argc != 3) error("Argument count");
        auto a = static_cast<uint32_t>(getinteger(p));
        if (width == 4) a &= ~3u;
        if (!PokeAllowed(a, static_cast<uint32_t>(width))) error("Address");
        BusWrite(a, width, static_cast<uint32_t>(getinteger(argv[2])));
        return;
    }
    if (argc != 5) error("Argument count");
    uint32_t a = OffsetAddress(argv[0], argv[2], true);
    BusWrite(a, 1, static_cast<uint32_t>(getinteger(argv[4])) & 0xFFu);
}

// PEEK(BYTE addr) | PEEK(WORD addr) | PEEK(VARADDR var) | PEEK(PROGMEM, offset) |
// PEEK(VARTBL, offset) | PEEK(VAR var, offset) | PEEK(hi, lo)
void fun_peek(void) {
    getargs(&ep, 3, ",");
    if (argc == 0) error("Syntax");
    targ = TYPE_INTEGER;
    unsigned char *p;
    if ((p = checkstring(argv[0], "VARADDR"))) {
        if (argc != 1) error("Syntax");
        iret = VariableAddress(p);
        return;
    }
    int width = AccessWidth(argv[0], &p);
    if (width) {
        if (argc != 1) error("Syntax");
        auto a = static_cast<uint32_t>(getinteger(p));
        if (width == 4) a &= ~3u;
        if (!PeekAllowed(a)) error("Address");
        iret = BusRead(a, width);
        return;
    }
    if (argc != 3) error("Syntax");
    iret = BusRead(OffsetAddress(argv[0], argv[2], false), 1);
}

// VQ.Device$: the board's name, from the chip's identity and package
void fun_device(void) {
    char text[32] = "Solvane L4";
    if (DeviceId == 0x415) std::strcat(text, "76");
    if (DeviceId == 0x461) std::strcat(text, "96");
    uint32_t package = *static_cast<volatile uint32_t *>(BoardPointerTo(PACKAGE_BASE));
    bool pins64 = DeviceId == 0x415 || DeviceId == 0x461 || package == 0xFFFF0000u;
    if (pins64) std::strcat(text, " - 64 pin");
    ReturnCString(text);
}

// DEFINEFONT n ... END DEFINEFONT in a running program: its words were stored with the
// program, so execution goes on after END DEFINEFONT.
void cmd_cfunction(void) {
    auto endToken = static_cast<unsigned char>(GetCommandValue("End DefineFont"));
    unsigned char *p = cmdline;
    for (;;) {
        while (*p) p++;  // to the end of this statement
        p++;
        if (*p == 0xFF) return;  // erased flash: the program ends here anyway
        if (*p == 0) error("Missing END declaration");
        if (*p == LINE_START) p += 3;
        p = SkipSpace(p);
        if (*p == LABEL_MARK) p = SkipSpace(p + p[1] + 2);
        if (*p == endToken) {
            nextstmt = p + std::strlen(reinterpret_cast<char *>(p));
            return;
        }
    }
}

// VQ.Persist = n: kept in RAM that start-up leaves alone, so it survives a restart
void cmd_persist(void) {
    unsigned char *p = cmdline;
    while (*p && *p != tokenEQUAL) p++;
    if (*p == 0) error("Syntax");
    saved_variable = static_cast<uint64_t>(getinteger(p + 1));
}

void fun_persist(void) {
    iret = static_cast<int64_t>(saved_variable);
    targ = TYPE_INTEGER;
}

// ---- Long strings -------------------------------------------------------------------------------
//
// A long string is a one-dimensional integer array used as a byte buffer: the first element
// (whatever OPTION BASE says) holds the length in bytes, and the text follows from the next
// element on, eight bytes an element in memory order. The array's own bytes are all there
// is: a program may store any length in the first element, so every operation reads it
// limited to 0..capacity and never touches a byte outside the array.
//
// The other arguments are evaluated before the arrays are looked up: a user FUNCTION in an
// argument may ERASE an array, and a looked-up array is used at once, before any BASIC runs.
// Every check comes before the first change, so a failing operation leaves the long strings
// as they were; LOAD and COPY empty their destination first and stay empty if they then fail.

namespace {

struct LongStr {
    unsigned char *base;  // the first element: the length
    unsigned char *text;  // the first byte of text
    int64_t capacity;     // bytes of text the array can hold

    int64_t Length() const {
        int64_t n;
        std::memcpy(&n, base, sizeof n);
        return n < 0 ? 0 : n > capacity ? capacity : n;
    }
    void SetLength(int64_t n) const { std::memcpy(base, &n, sizeof n); }
};

// The long string an argument names: an array written as name() with empty brackets.
// Position 1 or 2 picks the message naming the argument, 0 the one that names none.
LongStr LongArg(unsigned char *arg, int position) {
    const char *msg = position == 1   ? "Argument 1 must be integer array"
                      : position == 2 ? "Argument 2 must be integer array"
                                      : "Argument must be integer array";
    unsigned char *name = SkipSpace(arg);
    if (!IsNameStart(*name)) error(msg);
    unsigned char *p = name;
    while (IsNameChar(*p)) p++;
    if (*p == '$' || *p == '%' || *p == '!') p++;
    if (*p != '(') error(msg);
    p = SkipSpace(p + 1);
    if (*p != ')' || *SkipSpace(p + 1) != 0) error(msg);
    auto *data = static_cast<unsigned char *>(findvar(name, FIND_EMPTY_BRACKETS));
    const s_vartbl &v = VarTable()[VarIndex];
    if (v.dims[1] != 0) error("Invalid variable");
    // dims[0] is -1 for an array parameter that has no array yet.
    if (!(v.type & TYPE_INTEGER) || v.dims[0] <= OptionBase || data == nullptr) error(msg);
    return {data, data + 8, 8 * static_cast<int64_t>(v.dims[0] - OptionBase)};
}

// A count limited to 0..most: a negative count (or a negative most) takes nothing.
int64_t Limit(int64_t n, int64_t most) {
    if (n > most) n = most;
    return n < 0 ? 0 : n;
}

// argc as makeargs counts it (arguments and the commas between them) for n arguments.
void CheckCount(int argc, int n) {
    if (argc != 2 * n - 1) error("Argument count");
}

bool IsSeparatorItem(const unsigned char *item, char c) {
    return item[0] == c && item[1] == 0;
}

// LONGSTRING APPEND a%(), s$
void LongAppend(unsigned char *p) {
    getargs(&p, MAX_ARG_COUNT, ",");
    CheckCount(argc, 2);
    unsigned char *s = getstring(argv[2]);
    LongStr a = LongArg(argv[0], 1);
    int64_t len = a.Length();
    if (len + s[0] > a.capacity) error("Integer array too small");
    std::memcpy(a.text + len, s + 1, s[0]);
    a.SetLength(len + s[0]);
}

// LONGSTRING TRIM a%(), n
void LongTrim(unsigned char *p) {
    getargs(&p, MAX_ARG_COUNT, ",");
    CheckCount(argc, 2);
    int64_t n = getinteger(argv[2]);
    LongStr a = LongArg(argv[0], 1);
    int64_t len = a.Length();
    n = CheckRange(n, 1, len - 1);
    std::memmove(a.text, a.text + n, static_cast<size_t>(len - n));
    a.SetLength(len - n);
}

// LONGSTRING REPLACE a%(), s$, pos
void LongReplace(unsigned char *p) {
    getargs(&p, MAX_ARG_COUNT, ",");
    CheckCount(argc, 3);
    unsigned char *s = getstring(argv[2]);
    int64_t pos = getinteger(argv[4]);
    LongStr a = LongArg(argv[0], 1);
    pos = CheckRange(pos, 1, a.Length() - s[0] + 1);
    std::memcpy(a.text + pos - 1, s + 1, s[0]);
}

// LONGSTRING LOAD a%(), n, s$
void LongLoad(unsigned char *p) {
    getargs(&p, MAX_ARG_COUNT, ",");
    CheckCount(argc, 3);
    int64_t n = getinteger(argv[2]);
    unsigned char *s = getstring(argv[4]);
    LongStr a = LongArg(argv[0], 1);
    a.SetLength(0);
    int64_t k = Limit(n, s[0]);
    if (k > a.capacity) error("Integer array too small");
    std::memcpy(a.text, s + 1, static_cast<size_t>(k));
    a.SetLength(k);
}

// LONGSTRING LEFT d%(), s%(), n and LONGSTRING RIGHT d%(), s%(), n
void LongLeftRight(unsigned char *p, bool right) {
    getargs(&p, MAX_ARG_COUNT, ",");
    CheckCount(argc, 3);
    int64_t n = getinteger(argv[4]);
    LongStr d = LongArg(argv[0], 1);
    LongStr s = LongArg(argv[2], 2);
    int64_t len = s.Length();
    int64_t k = Limit(n, len);
    if (k > d.capacity) error("Destination array too small");
    // memmove: the source may be the destination itself.
    std::memmove(d.text, s.text + (right ? len - k : 0), static_cast<size_t>(k));
    d.SetLength(k);
}

// LONGSTRING MID d%(), s%(), start, n
void LongMid(unsigned char *p) {
    getargs(&p, MAX_ARG_COUNT, ",");
    CheckCount(argc, 4);
    int64_t start = getinteger(argv[4]);
    int64_t n = getinteger(argv[6]);
    LongStr d = LongArg(argv[0], 1);
    LongStr s = LongArg(argv[2], 2);
    int64_t len = s.Length();
    start = CheckRange(start, 1, len);
    n = Limit(n, len + 1 - start);
    if (n > d.capacity) error("Destination array too small");
    std::memmove(d.text, s.text + start - 1, static_cast<size_t>(n));
    d.SetLength(n);
}

// LONGSTRING CLEAR a%(), LONGSTRING UCASE a%() and LONGSTRING LCASE a%()
void LongOneArray(unsigned char *p, int op) {
    getargs(&p, MAX_ARG_COUNT, ",");
    CheckCount(argc, 1);
    LongStr a = LongArg(argv[0], 1);
    if (op == 0) {
        a.SetLength(0);
        return;
    }
    // Only the 26 ASCII letters change.
    unsigned char from = op > 0 ? 'a' : 'A';
    int64_t len = a.Length();
    for (int64_t i = 0; i < len; i++) {
        unsigned char c = a.text[i];
        if (c >= from && c < from + 26) a.text[i] = static_cast<unsigned char>(c ^ 0x20);
    }
}

// LONGSTRING PRINT [#n,] a%() [;]
void LongPrint(unsigned char *p) {
    getargs(&p, MAX_ARG_COUNT, ",;");
    if (argc == 0) error("Argument count");
    int64_t fnbr = 0;
    int at = 0;
    if (*argv[0] == '#') {
        fnbr = getinteger(argv[0] + 1);
        if (fnbr < 0 || fnbr > 10) error("File number");
        at = argc > 1 && IsSeparatorItem(argv[1], ',') ? 2 : 1;
    }
    if (at >= argc || argc > at + 2) error("Argument count");
    bool newline = !(at + 1 < argc && IsSeparatorItem(argv[at + 1], ';'));
    LongStr a = LongArg(argv[at], 0);
    int64_t len = a.Length();
    for (int64_t i = 0; i < len; i++) VQfputc(a.text[i], static_cast<int>(fnbr));
    if (newline) {
        static const unsigned char crlf[] = {2, '\r', '\n'};
        VQfputs(crlf, static_cast<int>(fnbr));
    }
}

// LONGSTRING COPY d%(), s%() and LONGSTRING CONCAT d%(), s%()
void LongCopyConcat(unsigned char *p, bool concat) {
    getargs(&p, MAX_ARG_COUNT, ",");
    CheckCount(argc, 2);
    LongStr d = LongArg(argv[0], 1);
    int64_t dlen = d.Length();
    if (!concat) d.SetLength(0);
    LongStr s = LongArg(argv[2], 2);
    // The destination's length as it was when the source is the destination itself: a copy
    // onto itself keeps it, a CONCAT onto itself doubles it.
    int64_t slen = s.base == d.base ? dlen : s.Length();
    int64_t at = concat ? dlen : 0;
    if (at + slen > d.capacity) error("Destination array too small");
    std::memmove(d.text + at, s.text, static_cast<size_t>(slen));
    d.SetLength(at + slen);
}

}  // namespace

// LONGSTRING sub-command arguments
void cmd_longString(void) {
    unsigned char *p;
    if ((p = checkstring(cmdline, "APPEND"))) {
        LongAppend(p);
    } else if ((p = checkstring(cmdline, "TRIM"))) {
        LongTrim(p);
    } else if ((p = checkstring(cmdline, "REPLACE"))) {
        LongReplace(p);
    } else if ((p = checkstring(cmdline, "LOAD"))) {
        LongLoad(p);
    } else if ((p = checkstring(cmdline, "LEFT"))) {
        LongLeftRight(p, false);
    } else if ((p = checkstring(cmdline, "RIGHT"))) {
        LongLeftRight(p, true);
    } else if ((p = checkstring(cmdline, "MID"))) {
        LongMid(p);
    } else if ((p = checkstring(cmdline, "CLEAR"))) {
        LongOneArray(p, 0);
    } else if ((p = checkstring(cmdline, "UCASE"))) {
        LongOneArray(p, 1);
    } else if ((p = checkstring(cmdline, "PRINT"))) {
        LongPrint(p);
    } else if ((p = checkstring(cmdline, "LCASE"))) {
        LongOneArray(p, -1);
    } else if ((p = checkstring(cmdline, "COPY"))) {
        LongCopyConcat(p, false);
    } else if ((p = checkstring(cmdline, "CONCAT"))) {
        LongCopyConcat(p, true);
    } else {
        error("Invalid option");
    }
}

// LLEN(a%()): the length as stored in the first element
void fun_LLen(void) {
    getargs(&ep, MAX_ARG_COUNT, ",");
    CheckCount(argc, 1);
    LongStr a = LongArg(argv[0], 1);
    std::memcpy(&iret, a.base, sizeof iret);
    targ = TYPE_INTEGER;
}

// LGETSTR$(a%(), start, n): up to n bytes from position start; none when start is past the end
void fun_LGetStr(void) {
    getargs(&ep, MAX_ARG_COUNT, ",");
    CheckCount(argc, 3);
    int64_t start = getinteger(argv[2]);
    int64_t n = getinteger(argv[4]);
    LongStr a = LongArg(argv[0], 1);
    start = CheckRange(start, 1, a.capacity);
    if (n < 1 || n > MAXSTRLEN) error("Number out of bounds");
    n = Limit(n, a.Length() + 1 - start);
    sret = GetTempStrMemory();
    sret[0] = static_cast<unsigned char>(n);
    std::memcpy(sret + 1, a.text + start - 1, static_cast<size_t>(n));
    targ = TYPE_STRING;
}

// LINSTR(a%(), s$ [, start]): the first position at or after start where s$ matches, or 0
void fun_LInstr(void) {
    getargs(&ep, MAX_ARG_COUNT, ",");
    if (argc != 3 && argc != 5) error("Argument count");
    unsigned char *s = getstring(argv[2]);
    int64_t start = argc == 5 ? getinteger(argv[4]) : 1;
    LongStr a = LongArg(argv[0], 1);
    int64_t len = a.Length();
    iret = 0;
    targ = TYPE_INTEGER;
    if (s[0] == 0 || start < 1 || start > len - s[0] + 1) return;
    for (int64_t i = start - 1; i + s[0] <= len; i++) {
        if (std::memcmp(a.text + i, s + 1, s[0]) == 0) {
            iret = i + 1;
            return;
        }
    }
}

// LCOMPARE(a%(), b%()): -1, 0 or 1 as a%() sorts before, with or after b%(), byte by byte
void fun_LCompare(void) {
    getargs(&ep, MAX_ARG_COUNT, ",");
    CheckCount(argc, 2);
    LongStr a = LongArg(argv[0], 1);
    LongStr b = LongArg(argv[2], 2);
    int64_t alen = a.Length(), blen = b.Length();
    int c = std::memcmp(a.text, b.text, static_cast<size_t>(alen < blen ? alen : blen));
    if (c == 0) c = alen < blen ? -1 : alen > blen ? 1 : 0;
    iret = c < 0 ? -1 : c > 0 ? 1 : 0;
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
    CurrentSPIDevice = -1;  // the shared bus's prescaler must be worked out again
    __set_PRIMASK(masked);
}
