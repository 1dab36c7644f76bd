// The real-time clock, in the backup domain: it runs from the 32.768 kHz crystal whatever
// the processor does, so a processor reset leaves it alone and, with its battery, so does
// a power cycle (the board keeps its state in a file of the board directory and lets it
// run on for the host time the board was off).
//
// The crystal's pulses (with the profile's frequency error, then the smooth calibration's
// net correction of CALP x 512 - CALM pulses per 2^20) feed the asynchronous prescaler
// (PREDIV_A + 1) and the synchronous one (PREDIV_S + 1): the sub-second counter SSR counts
// down from PREDIV_S once per (PREDIV_A + 1) pulses, and each second advances the
// calendar (seconds to years, weekday 1..7 on its own, February of years divisible by 4
// with 29 days). TR and DR hold BCD digits, except DR's year: year - 2000 as a plain byte.
//
// Reading SSR or TR freezes the date (and SSR the time) as it was until DR is read, as the
// shadow registers do. Initialisation mode (ISR.INIT) stops the calendar; TR, DR and PRER
// can be written only there, and leaving it starts a fresh second. Every register except
// the flags, WPR and the backup registers is write-protected until 0xCA, 0x53 is written
// to WPR. The wake-up timer counts WUTR + 1 periods of its clock, sets ISR.WUTF (which
// with CR.WUTIE raises EXTI line 20) and starts again, until CR.WUTE is cleared.
#pragma once

#include <cstdint>
#include <string>

#include "Peripheral.h"
#include "Scheduler.h"

namespace sim {

class Rtc : public Peripheral {
public:
    const char *Name() const override { return "RTC"; }
    // A processor reset: only the shadow registers' state is lost.
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

    // Power-on of the board. With a state file that exists, the RTC carries on from it,
    // having run for the host time since it was written; otherwise it starts from the
    // backup domain's reset state (a board whose battery was out). An empty path keeps
    // the state in memory only. The file is written whenever the calendar or its set-up
    // changes, and when the program ends.
    void PowerOn(const std::string &statePath);
    void Save();
    // Loss of the backup supply: every register at its reset value.
    void BackupReset();

    struct Calendar {
        int year = 0;     // year - 2000, 0..255
        int month = 1;    // 1..12
        int day = 1;      // 1..31
        int weekday = 1;  // 1 = Monday .. 7 = Sunday
        int hour = 0, minute = 0, second = 0;
    };
    // The calendar now, and the sub-second counter (test-facing).
    Calendar Current();
    uint32_t SubSeconds();

    static constexpr uint32_t TR = 0x00, DR = 0x04, CR = 0x08, ISR = 0x0C, PRER = 0x10, WUTR = 0x14,
                              ALRMAR = 0x1C, ALRMBR = 0x20, WPR = 0x24, SSR = 0x28, SHIFTR = 0x2C,
                              TSTR = 0x30, TSDR = 0x34, TSSSR = 0x38, CALR = 0x3C, TAMPCR = 0x40,
                              ALRMASSR = 0x44, ALRMBSSR = 0x48, OR = 0x4C, BKP0R = 0x50;

private:
    // RTCCLK pulses counted since base_ (the calibrated calendar clock), and the host-free
    // conversion of an interval at the crystal's own rate.
    uint64_t PulsesSince(uint64_t from) const;
    uint64_t PulsesPerSecond() const;
    void Catch();   // bring the calendar up to now
    void Rebase();  // restart the pulse count from now, keeping the position in the second
    static void AdvanceSeconds(Calendar &c, uint64_t seconds);
    static void NextDay(Calendar &c);
    uint32_t TimeWord() const;
    uint32_t DateWord() const;
    uint32_t SubSecondWord() const;
    uint32_t IsrWord() const;
    void WriteIsr(uint32_t value);
    void WriteCr(uint32_t value);
    void ScheduleWakeUp(Time from);
    void WakeUpExpired(Time due);
    bool Unlocked() const { return keyState_ == 2; }
    bool InInit() const { return (isr_ & kInit) != 0; }

    static constexpr uint32_t kInit = 1u << 7, kWutf = 1u << 10;

    // The calendar as of the whole second secIdx_ since base_.
    Calendar cal_;
    Time base_ = 0;         // when the pulse count started
    uint64_t phase_ = 0;    // pulses already into the second at base_
    uint64_t secIdx_ = 0;   // whole seconds since base_ that cal_ includes
    uint64_t into_ = 0;     // pulses into the current second at the last Catch()
    bool counting_ = true;  // false in initialisation mode

    uint32_t cr_ = 0, isr_ = 0, prer_ = 0, wutr_ = 0, calr_ = 0;
    uint32_t alrmar_ = 0, alrmbr_ = 0, tampcr_ = 0, alrmassr_ = 0, alrmbssr_ = 0, or_ = 0;
    uint32_t bkp_[32] = {};
    int keyState_ = 0;  // write protection: 0 locked, 1 after 0xCA, 2 unlocked
    Time rsfAt_ = 0;    // when the shadow registers are next synchronised (RSF)
    Time initfAt_ = 0;  // when initialisation mode is reached (INITF)
    // Shadow registers frozen by a read of SSR or TR until DR is read.
    bool timeLocked_ = false, dateLocked_ = false;
    uint32_t shadowTr_ = 0, shadowDr_ = 0;
    Scheduler::Handle wakeUp_ = 0;
    std::string path_;
};

}  // namespace sim
