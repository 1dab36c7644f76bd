// Options, date and time, long strings, BASIC interrupts and tick timers, and system control.
#include "VQ_Misc.h"

#include "Tarvik.h"

void cmd_option(void) { NotBuilt("OPTION"); }
void cmd_pause(void) { NotBuilt("PAUSE"); }
void cmd_timer(void) { NotBuilt("TIMER"); }
void cmd_date(void) { NotBuilt("DATE$"); }
void cmd_time(void) { NotBuilt("TIME$"); }
void cmd_ireturn(void) { NotBuilt("IRETURN"); }
void cmd_poke(void) { NotBuilt("POKE"); }
void cmd_settick(void) { NotBuilt("SETTICK"); }
void cmd_watchdog(void) { NotBuilt("WATCHDOG"); }
void cmd_cpu(void) { NotBuilt("CPU"); }
void cmd_cfunction(void) { NotBuilt("DEFINEFONT"); }
void cmd_longString(void) { NotBuilt("LONGSTRING"); }
void cmd_persist(void) { NotBuilt("VQ.PERSIST"); }
void fun_timer(void) { NotBuilt("TIMER"); }
void fun_date(void) { NotBuilt("DATE$"); }
void fun_day(void) { NotBuilt("DAY$"); }
void fun_peek(void) { NotBuilt("PEEK"); }
void fun_time(void) { NotBuilt("TIME$"); }
void fun_device(void) { NotBuilt("VQ.DEVICE$"); }
void fun_restart(void) { NotBuilt("VQ.WATCHDOG"); }
void fun_persist(void) { NotBuilt("VQ.PERSIST"); }
void fun_epoch(void) { NotBuilt("EPOCH"); }
void fun_datetime(void) { NotBuilt("DATETIME$"); }
void fun_LInstr(void) { NotBuilt("LINSTR"); }
void fun_LCompare(void) { NotBuilt("LCOMPARE"); }
void fun_LLen(void) { NotBuilt("LLEN"); }
void fun_LGetStr(void) { NotBuilt("LGETSTR$"); }

#include "VQ_Misc.h"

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
