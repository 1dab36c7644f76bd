// Options, date and time, long strings, BASIC interrupts and tick timers, and system
// control.
#pragma once

#include <cstddef>
#include <cstdint>

// The option record: 100 bytes kept byte for byte in the options page of internal flash.
struct OptionRecord {
    uint8_t Autorun;             // 0
    uint8_t Tab;                 // 1
    uint8_t Reserved2;           // 2
    uint8_t ListCase;            // 3
    uint8_t Height;              // 4
    uint8_t Width;               // 5
    uint8_t Pad6[2];             // 6
    uint32_t PIN;                // 8
    uint32_t Baudrate;           // 12
    uint32_t ColourCode;         // 16
    uint8_t DisplayType;         // 20
    uint8_t DisplayOrientation;  // 21
    uint8_t TouchCS;             // 22
    uint8_t TouchIRQ;            // 23
    uint8_t TouchSwapXY;         // 24
    uint8_t Pad25[3];            // 25
    int32_t TouchXZero;          // 28
    int32_t TouchYZero;          // 32
    float TouchXScale;           // 36
    float TouchYScale;           // 40
    uint8_t LcdDC;               // 44
    uint8_t LcdCS;               // 45
    uint8_t LcdReset;            // 46
    uint8_t Reserved47;          // 47
    uint8_t FlashCS;             // 48
    uint8_t Pad49[3];            // 49
    uint32_t Reserved52;         // 52
    uint8_t Reserved56;          // 56
    uint8_t DefaultFont;         // 57
    uint8_t Reserved58;          // 58
    uint8_t Reserved59;          // 59
    uint32_t PanelParam;         // 60
    uint32_t ProgFlashLimit;     // 64
    uint32_t DefaultFC;          // 68
    uint32_t DefaultBC;          // 72
    uint32_t Reserved76;         // 76
    int16_t RtcCalibrate;        // 80
    uint8_t PanelContrast;       // 82
    uint8_t PanelOffset;         // 83
    uint8_t PanelBusy;           // 84
    uint8_t Reserved85;          // 85
    uint8_t SerialPullup;        // 86
    uint8_t Pad87;               // 87
    uint16_t Reserved88;         // 88
    uint8_t Milliseconds;        // 90
    uint8_t AutoRefresh;         // 91
    uint32_t Reserved92;         // 92
    uint32_t Reserved96;         // 96
};
static_assert(sizeof(OptionRecord) == 100);
static_assert(offsetof(OptionRecord, PIN) == 8 && offsetof(OptionRecord, DisplayType) == 20);
static_assert(offsetof(OptionRecord, TouchXZero) == 28 && offsetof(OptionRecord, LcdDC) == 44);
static_assert(offsetof(OptionRecord, FlashCS) == 48 && offsetof(OptionRecord, DefaultFont) == 57);
static_assert(offsetof(OptionRecord, ProgFlashLimit) == 64 && offsetof(OptionRecord, RtcCalibrate) == 80);
static_assert(offsetof(OptionRecord, SerialPullup) == 86 && offsetof(OptionRecord, Milliseconds) == 90);

extern OptionRecord Option;

// BASIC interrupts: the resume point of the running interrupt handler (null when none).
extern unsigned char *InterruptReturn;
// The ON KEY routine (null when none) and whether any BASIC interrupt was set up.
extern unsigned char *OnKeyGOSUB;
extern int InterruptUsed;
// Resolves an interrupt target: a SUB, a label or a line number.
unsigned char *GetIntAddress(unsigned char *p);
// Polls the interrupt sources between statements; may divert nextstmt into a handler.
int check_interrupt(void);
// Pin-change interrupts (SETPIN INTH, INTL, INTB), polled in table order. PinNbr 0 marks
// a free entry; LastLevel is the level seen at the previous poll.
constexpr int NBRINTERRUPTS = 10;
constexpr int TRIG_RISING = 1, TRIG_FALLING = 2, TRIG_EITHER = 3;
struct s_inttbl {
    int PinNbr;
    int LastLevel;
    unsigned char *Handler;
    int Trigger;
};
extern s_inttbl inttbl[NBRINTERRUPTS];
// SETTICK timers 1..4: period in ms, BASIC routine (null = off), and ms since the last
// firing (advanced by the tick while InterruptUsed is set).
constexpr int NBRSETTICKS = 4;
extern unsigned int TickPeriod[NBRSETTICKS];
extern unsigned char *TickInt[NBRSETTICKS];
extern volatile unsigned int TickTimer[NBRSETTICKS];
// Back to no BASIC interrupts at all (part of the run-time reset).
void ClearInterrupts(void);

// System control.
extern uint32_t PeripheralBusSpeed;  // Hz; follows the CPU command
extern int CPUspeed;                 // MHz, as configured by CPU n
extern volatile int WDTimer;         // watchdog count-down in ms, 0 = off

// Switches the CPU clock to mhz and keeps every clock-derived setting in step.
void CPUset(int mhz);

// Date and time. The real-time clock's handle (also served by RTC_WKUP_IRQHandler).
struct RTC_HandleTypeDef;
extern RTC_HandleTypeDef hrtc;
// Start-up of the real-time clock: a clock never set starts at 2000-01-01 00:00:00.
void InitRTC(void);
// Reads the real-time clock again into the interpreter's copy of the date and time.
void RefreshClock(void);
// A calendar record as the C library's struct tm has it: month 0..11, year - 1900, day of
// the week 0 = Sunday, day of the year 0..365, daylight saving always 0.
struct CalendarRecord {
    int tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
};
// Seconds since 1970-01-01 00:00:00 on the proleptic Gregorian calendar (timegm), for
// fields already in range, and back (gmtime_r; tm_wday and tm_yday filled in too).
int64_t CalendarToSeconds(const CalendarRecord &tm);
void SecondsToCalendar(int64_t seconds, CalendarRecord *tm);

// Statement, function and operator handlers.
void cmd_option(void);
void cmd_pause(void);
void cmd_timer(void);
void cmd_date(void);
void cmd_time(void);
void cmd_ireturn(void);
void cmd_poke(void);
void cmd_settick(void);
void cmd_watchdog(void);
void cmd_cpu(void);
void cmd_cfunction(void);
void cmd_longString(void);
void cmd_persist(void);
void fun_timer(void);
void fun_date(void);
void fun_day(void);
void fun_peek(void);
void fun_time(void);
void fun_device(void);
void fun_restart(void);
void fun_persist(void);
void fun_epoch(void);
void fun_datetime(void);
void fun_LInstr(void);
void fun_LCompare(void);
void fun_LLen(void);
void fun_LGetStr(void);
