/*
 * Counts time lazily: no event fires per second, and Catch() works out from virtual time how many
 * crystal pulses have passed since base_ and moves cal_ forward by the whole seconds not yet
 * included. Code that reads or freezes the calendar must therefore call Catch() first, and code
 * that changes the rate must call Rebase() before it does. Only the wake-up timer uses the
 * scheduler. Save() and PowerOn() carry the state between runs through a text file, with the
 * host's clock bridging the gap.
 */
#include "Rtc.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Mcu.h"

namespace sim {

namespace {

constexpr uint32_t kCrWucksel = 7u, kCrBypshad = 1u << 5, kCrFmt = 1u << 6,
                   kCrAlarmsAndStamps = (1u << 8) | (1u << 9) | (1u << 11) | (1u << 12) |
                                        (1u << 13) | (1u << 15) | (1u << 24),
                   kCrWute = 1u << 10, kCrWutie = 1u << 14, kCrAdd1h = 1u << 16,
                   kCrSub1h = 1u << 17, kCrOutput = (3u << 21) | (1u << 23);
constexpr uint32_t kIsrAlrawf = 1u << 0, kIsrAlrbwf = 1u << 1, kIsrWutwf = 1u << 2,
                   kIsrInits = 1u << 4, kIsrRsf = 1u << 5, kIsrInitf = 1u << 6;
constexpr uint32_t kCalrCalw = (1u << 13) | (1u << 14);

// The crystal: 32768 Hz is 234375 time units a pulse. The rate in pulses per time unit is
// (1e9 + ppb) (2^20 + c) / (234375 x 1e9 x 2^20), c the calibration's net pulses per 2^20.
constexpr uint64_t kUnitsPerPulse = kTimeHz / 32768;
// The conversions below rely on a pulse being a whole number of time units.
static_assert(kUnitsPerPulse * 32768 == kTimeHz);
constexpr uint64_t kBillion = 1000000000ull;
using Wide = unsigned __int128;

// Digits are not checked: 0x59 gives 59, but 0x1F gives 25.
int FromBcd(uint32_t v) {
    return static_cast<int>(((v >> 4) & 0xFu) * 10 + (v & 0xFu));
}
uint32_t ToBcd(int v) {
    return static_cast<uint32_t>(((v / 10) << 4) | (v % 10));
}

int64_t CrystalPpb() {
    return TheMcu().profile.lsePpb;
}

// Net calibration pulses per 2^20 that CALR asks for.
int Correction(uint32_t calr) {
    // The result runs from -511 to 512. CALR = 0x8000 gives +512 pulses per 2^20, about 488 ppm
    // fast; 0x0100 gives -256, about 244 ppm slow.
    return ((calr >> 15) & 1u ? 512 : 0) - static_cast<int>(calr & 0x1FFu);
}

Wide RateNumerator(int correction) {
    // A negative error wraps in the unsigned cast and wraps back in the sum: -20 ppb gives
    // 999999980.
    return static_cast<Wide>(kBillion + static_cast<uint64_t>(CrystalPpb())) *
           static_cast<Wide>((1u << 20) + correction);
}
Wide RateDenominator() {
    // The product is about 2.5e20, which no longer fits in 64 bits; hence the wide type.
    return static_cast<Wide>(kUnitsPerPulse) * kBillion * (1u << 20);
}

// Virtual time for `pulses` at the crystal's rate with `correction`, rounded up.
Time TimeForPulses(uint64_t pulses, int correction) {
    Wide num = RateNumerator(correction);
    // Rounding up matches the rounding down in PulsesSince(): once this much time has passed, the
    // full number of pulses is counted, not one fewer.
    Wide t = (static_cast<Wide>(pulses) * RateDenominator() + num - 1) / num;
    return static_cast<Time>(t);
}

uint64_t HostNanos() {
    struct timespec ts;
    // Real time is used because the value has to be comparable between separate runs of the
    // program.
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kBillion + static_cast<uint64_t>(ts.tv_nsec);
}

// Keeps a repeated PowerOn() from registering the exit handler again.
bool exitHookInstalled = false;

}  // namespace

// ---- Counting ------------------------------------------------------------------------------

uint64_t Rtc::PulsesPerSecond() const {
    // Both prescaler fields hold the divider less one. The reset value 0x007F00FF gives 128 * 256
    // = 32768 pulses, one second of an exact crystal.
    uint64_t a = ((prer_ >> 16) & 0x7Fu) + 1, s = (prer_ & 0x7FFFu) + 1;
    return a * s;
}

uint64_t Rtc::PulsesSince(uint64_t from) const {
    Time now = Now();
    // The subtraction below is unsigned and would wrap if from lay ahead of now.
    if (now <= from) return 0;
    Wide pulses =
        static_cast<Wide>(now - from) * RateNumerator(Correction(calr_)) / RateDenominator();
    return static_cast<uint64_t>(pulses);
}

void Rtc::Catch() {
    // While initialisation mode stops the clock, cal_ stays as it is and the position in the
    // second is zero.
    if (!counting_) {
        into_ = 0;
        return;
    }
    // The count is taken from base_ each time, not from the previous call, so rounding does not
    // build up however often this runs. With phase_ = 100 and 65536 pulses since base_, at 32768 a
    // second, the total of 65636 gives s = 2 and into_ = 100.
    uint64_t total = phase_ + PulsesSince(base_);
    uint64_t perSecond = PulsesPerSecond();
    uint64_t s = total / perSecond;
    // secIdx_ remembers the seconds already added, so a second call at the same moment adds
    // nothing.
    if (s > secIdx_) {
        AdvanceSeconds(cal_, s - secIdx_);
        secIdx_ = s;
    }
    into_ = total - s * perSecond;
}

void Rtc::Rebase() {
    // Must come first: it settles the elapsed pulses at the old rate. cal_ then includes every
    // whole second, so secIdx_ can go back to 0 and only the remainder is carried in phase_.
    Catch();
    base_ = Now();
    phase_ = into_;
    secIdx_ = 0;
}

void Rtc::NextDay(Calendar &c) {
    // Maps 7 to 1 and the others to the next number; the weekday is not derived from the date.
    c.weekday = c.weekday % 7 + 1;
    int days = 31;
    if (c.month == 2) {
        days = c.year % 4 == 0 ? 29 : 28;  // the calendar's own rule: every fourth year
    } else if (c.month == 4 || c.month == 6 || c.month == 9 || c.month == 11) {
        days = 30;
    }
    // A day past the month's end, such as 31 April set by firmware, also rolls over to the 1st.
    if (c.day < days) {
        c.day++;
        return;
    }
    c.day = 1;
    if (c.month < 12) {
        c.month++;
        return;
    }
    c.month = 1;
    c.year = (c.year + 1) & 0xFF;
}

void Rtc::AdvanceSeconds(Calendar &c, uint64_t seconds) {
    // Each step keeps the remainder and carries the quotient. 23:59:58 plus 5 s: 63 leaves second
    // 3 and carries 1, 60 leaves minute 0 and carries 1, 24 leaves hour 0 and carries one day.
    uint64_t t = static_cast<uint64_t>(c.second) + seconds;
    c.second = static_cast<int>(t % 60);
    t = t / 60 + static_cast<uint64_t>(c.minute);
    c.minute = static_cast<int>(t % 60);
    t = t / 60 + static_cast<uint64_t>(c.hour);
    c.hour = static_cast<int>(t % 24);
    // One pass per day, so that month lengths and weekdays are honoured; a board left off for a
    // year costs some 365 passes.
    for (t /= 24; t > 0; t--) NextDay(c);
}

Rtc::Calendar Rtc::Current() {
    Catch();
    return cal_;
}

uint32_t Rtc::SubSeconds() {
    Catch();
    return SubSecondWord();
}

uint32_t Rtc::TimeWord() const {
    return (ToBcd(cal_.hour) << 16) | (ToBcd(cal_.minute) << 8) | ToBcd(cal_.second);
}

uint32_t Rtc::DateWord() const {
    return (static_cast<uint32_t>(cal_.year & 0xFF) << 16) |
           (static_cast<uint32_t>(cal_.weekday & 7) << 13) | (ToBcd(cal_.month) << 8) |
           ToBcd(cal_.day);
}

uint32_t Rtc::SubSecondWord() const {
    uint32_t s = prer_ & 0x7FFFu;
    if (!counting_) return s;
    uint64_t a = ((prer_ >> 16) & 0x7Fu) + 1;
    // Uses into_ as the last Catch() left it. At the reset prescalers, 16384 pulses into the
    // second give 255 - 16384 / 128 = 127. As into_ is less than a full second, the result stays
    // between 0 and PREDIV_S.
    return s - static_cast<uint32_t>(into_ / a);
}

// ---- Registers -----------------------------------------------------------------------------

void Rtc::Reset() {
    timeLocked_ = dateLocked_ = false;
    // Write protection is back on after a processor reset, so firmware has to send the key
    // sequence again.
    keyState_ = 0;
    rsfAt_ = Now() + 2 * kUnitsPerPulse;  // the shadow registers resynchronise
}

void Rtc::BackupReset() {
    // The pending event would otherwise still fire and set WUTF in the freshly reset registers.
    TheMcu().sched.Cancel(wakeUp_);
    wakeUp_ = 0;
    cal_ = Calendar();
    base_ = Now();
    phase_ = secIdx_ = into_ = 0;
    counting_ = true;
    cr_ = isr_ = calr_ = 0;
    prer_ = 0x007F00FFu;
    wutr_ = 0xFFFFu;
    alrmar_ = alrmbr_ = tampcr_ = alrmassr_ = alrmbssr_ = or_ = 0;
    std::memset(bkp_, 0, sizeof bkp_);
    initfAt_ = 0;
    Reset();
}

uint32_t Rtc::IsrWord() const {
    // isr_ stores only INIT and WUTF; the other flags are worked out here at each read from the
    // enable bits, the calendar and the two deadlines.
    uint32_t v = isr_;
    if (!(cr_ & (1u << 8))) v |= kIsrAlrawf;
    if (!(cr_ & (1u << 9))) v |= kIsrAlrbwf;
    if (!(cr_ & kCrWute)) v |= kIsrWutwf;
    // Year 0 reads as a calendar that was never set, so firmware that sets the year 2000 still
    // sees INITS clear.
    if (cal_.year != 0) v |= kIsrInits;
    if (counting_ && Now() >= rsfAt_) v |= kIsrRsf;
    if (InInit() && Now() >= initfAt_) v |= kIsrInitf;
    return v;
}

uint32_t Rtc::Read(uint32_t offset) {
    bool shadowed = !(cr_ & kCrBypshad);
    switch (offset) {
        case TR:
            // After a read of SSR, TR repeats the frozen time until DR is read; firmware that
            // leaves out the DR read keeps getting the old time.
            if (shadowed && timeLocked_) return shadowTr_;
            Catch();
            // Freezing the date with the time keeps the pair consistent: TR read at 23:59:59 and
            // DR just after midnight still give the same day.
            if (shadowed) {
                shadowDr_ = DateWord();
                dateLocked_ = true;
            }
            return TimeWord();
        case DR:
            if (shadowed && dateLocked_) {
                // Reading DR ends the sequence and releases both halves, so the next read of SSR
                // or TR takes new values.
                timeLocked_ = dateLocked_ = false;
                return shadowDr_;
            }
            Catch();
            return DateWord();
        case SSR:
            Catch();
            if (shadowed && !timeLocked_) {
                shadowTr_ = TimeWord();
                shadowDr_ = DateWord();
                timeLocked_ = dateLocked_ = true;
            }
            return SubSecondWord();
        case CR: return cr_;
        // INITS depends on the year, so the calendar has to be brought up to now first.
        case ISR: Catch(); return IsrWord();
        case PRER: return prer_;
        case WUTR: return wutr_;
        case ALRMAR: return alrmar_;
        case ALRMBR: return alrmbr_;
        case WPR: return 0;
        case SHIFTR: return 0;
        case TSTR:
        case TSDR:
        case TSSSR: return 0;
        case CALR: return calr_;
        case TAMPCR: return tampcr_;
        case ALRMASSR: return alrmassr_;
        case ALRMBSSR: return alrmbssr_;
        case OR: return or_;
        default:
            if (offset >= BKP0R && offset < BKP0R + sizeof bkp_) return bkp_[(offset - BKP0R) / 4];
            Unmodelled("RTC register at offset 0x%X", offset);
            return 0;
    }
}

void Rtc::WriteIsr(uint32_t value) {
    // The event flags can be cleared (by writing 0) whether or not the registers are unlocked.
    if (!(value & kWutf)) isr_ &= ~kWutf;
    if (!Unlocked()) return;
    // Clearing RSF makes it read 0 for two crystal pulses, about 61 microseconds, after which it
    // reads 1 again by itself.
    if (!(value & kIsrRsf)) rsfAt_ = Now() + 2 * kUnitsPerPulse;
    // INIT is taken from every unlocked write, so one meant only to clear a flag must repeat the
    // current INIT value or it enters or leaves initialisation mode.
    bool init = (value & kInit) != 0;
    if (init && !InInit()) {
        // Has to run before counting_ is cleared, because Catch() adds no time to a stopped
        // calendar and the seconds since the last call would be lost.
        Catch();
        counting_ = false;
        isr_ |= kInit;
        initfAt_ = Now() + 2 * kUnitsPerPulse;
    } else if (!init && InInit()) {
        // The calendar starts again at the beginning of a second.
        isr_ &= ~kInit;
        counting_ = true;
        // Counting restarts from the values in cal_, whether firmware wrote new ones or left those
        // frozen on entry.
        base_ = Now();
        phase_ = secIdx_ = into_ = 0;
        rsfAt_ = Now() + 2 * kUnitsPerPulse;
        Save();
    }
}

void Rtc::WriteCr(uint32_t value) {
    if (value & kCrFmt) Unmodelled("RTC 12-hour format");
    if (value & kCrAlarmsAndStamps) Unmodelled("RTC alarms and time stamps");
    if (value & (kCrAdd1h | kCrSub1h)) Unmodelled("RTC daylight-saving hour change");
    if (value & kCrOutput) Unmodelled("RTC output pin");
    // The wake-up clock can change only while the timer is off.
    if (cr_ & kCrWute) value = (value & ~kCrWucksel) | (cr_ & kCrWucksel);
    bool wasOn = cr_ & kCrWute;
    // The interrupt is the combination of WUTF and WUTIE, and the line sees an edge only when that
    // goes from false to true. Setting WUTIE while WUTF is already set therefore raises it at the
    // end of this method.
    bool irqBefore = (isr_ & kWutf) && (cr_ & kCrWutie);
    // Stored before ScheduleWakeUp(), which reads the clock selection from cr_. The two
    // hour-change bits are not kept and read as 0.
    cr_ = value & ~(kCrAdd1h | kCrSub1h);
    bool on = cr_ & kCrWute;
    if (on && !wasOn) ScheduleWakeUp(Now());
    if (!on && wasOn) {
        TheMcu().sched.Cancel(wakeUp_);
        wakeUp_ = 0;
    }
    bool irqAfter = (isr_ & kWutf) && (cr_ & kCrWutie);
    if (irqAfter && !irqBefore) TheMcu().exti.LineEdge(20, true);
}

void Rtc::Write(uint32_t offset, uint32_t value) {
    if (offset == WPR) {
        uint32_t key = value & 0xFFu;
        // The key 0xCA leads to state 1 from any state, and 0x53 unlocks only directly after it;
        // any other byte locks. Writing 0xCA, 0x53, 0xFF gives states 1, 2, 0.
        keyState_ = key == 0xCA ? 1 : (key == 0x53 && keyState_ == 1) ? 2 : 0;
        return;
    }
    // Backup registers and ISR are handled before the lock test, since they accept writes, or for
    // ISR some of them, while locked.
    if (offset >= BKP0R && offset < BKP0R + sizeof bkp_) {
        bkp_[(offset - BKP0R) / 4] = value;
        Save();
        return;
    }
    if (offset == ISR) {
        WriteIsr(value);
        return;
    }
    if (offset >= sizeof bkp_ + BKP0R) {
        Unmodelled("RTC register at offset 0x%X", offset);
        return;
    }
    if (!Unlocked()) return;  // write-protected, as on the chip: the write is lost
    switch (offset) {
        case TR:
            if (!InInit()) return;
            if (value & (1u << 22)) Unmodelled("RTC PM bit in 24-hour format");
            cal_.hour = FromBcd((value >> 16) & 0x3Fu);
            cal_.minute = FromBcd((value >> 8) & 0x7Fu);
            cal_.second = FromBcd(value & 0x7Fu);
            break;
        case DR:
            if (!InInit()) return;
            // The year is a plain byte among BCD fields: 0x184514 sets year 24, weekday 2, month
            // 5, day 14.
            cal_.year = static_cast<int>((value >> 16) & 0xFFu);
            cal_.weekday = static_cast<int>((value >> 13) & 7u);
            cal_.month = FromBcd((value >> 8) & 0x1Fu);
            cal_.day = FromBcd(value & 0x3Fu);
            break;
        case CR: WriteCr(value); break;
        case PRER:
            // The prescaler can change only with the calendar stopped, so pulses counted under the
            // old divider are never divided by the new one.
            if (InInit()) prer_ = value & 0x007F7FFFu;
            break;
        case WUTR:
            if (!(cr_ & kCrWute)) wutr_ = value & 0xFFFFu;
            break;
        case CALR:
            if (value & kCalrCalw) Unmodelled("RTC 8- and 16-second calibration cycles");
            // Settles the time so far at the old calibration; without it the new rate would apply
            // back to base_.
            Rebase();
            calr_ = value & 0x81FFu;
            Save();
            break;
        case ALRMAR: alrmar_ = value; break;
        case ALRMBR: alrmbr_ = value; break;
        case SHIFTR: Unmodelled("RTC shift control"); break;
        case TAMPCR:
            if (value & 0x00000015u) Unmodelled("RTC tamper detection");
            tampcr_ = value;
            break;
        case ALRMASSR: alrmassr_ = value; break;
        case ALRMBSSR: alrmbssr_ = value; break;
        case OR: or_ = value; break;
        default: Unmodelled("RTC register at offset 0x%X", offset); break;
    }
}

// ---- The wake-up timer ---------------------------------------------------------------------

void Rtc::ScheduleWakeUp(Time from) {
    TheMcu().sched.Cancel(wakeUp_);
    uint32_t sel = cr_ & kCrWucksel;
    // Selections 6 and 7 extend the 16-bit reload value by 2^16, so WUTR = 0 then means 65537
    // seconds.
    uint64_t ticks = static_cast<uint64_t>(wutr_) + 1 + (sel >= 6 ? 65536u : 0u);
    // RTCCLK / 16 .. / 2 come straight from the crystal; the 1 Hz clock is the calendar's.
    Time delta = sel < 4 ? TimeForPulses(ticks * (16u >> sel), 0)
                         : TimeForPulses(ticks * PulsesPerSecond(), Correction(calr_));
    wakeUp_ = TheMcu().sched.At(from + delta, [this](Time due) { WakeUpExpired(due); });
}

void Rtc::WakeUpExpired(Time due) {
    // The event has fired, so its handle is dropped before ScheduleWakeUp() tries to cancel it.
    wakeUp_ = 0;
    bool irqBefore = (isr_ & kWutf) && (cr_ & kCrWutie);
    isr_ |= kWutf;
    // If firmware has not cleared WUTF since the last expiry, the line is still active and no new
    // edge is sent.
    if (!irqBefore && (cr_ & kCrWutie)) TheMcu().exti.LineEdge(20, true);
    // The next period runs from the due time, not from Now(), so late handling does not shift
    // later wake-ups.
    ScheduleWakeUp(due);
}

// ---- The battery: the state file -----------------------------------------------------------
//
// A text file of "key value..." lines. host-ns is the host's real time when it was written;
// at the next power-on the RTC has gone on counting for the host time in between.

void Rtc::Save() {
    if (path_.empty()) return;
    // The calendar and into_ must belong to the same moment as the host-ns stamp, from which
    // PowerOn() counts the time off.
    Catch();
    // The text goes to a second file that replaces the old one only after a complete write, so a
    // failed write leaves the previous state in place.
    std::string tmp = path_ + ".new";
    std::FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "tarvik: cannot write the RTC state %s\n", path_.c_str());
        return;
    }
    // The order and number of fields must match the fscanf format in PowerOn(), which expects
    // exactly 22 values before the backup words.
    std::fprintf(f, "tarvik-rtc 1\n");
    std::fprintf(f, "host-ns %llu\n", static_cast<unsigned long long>(HostNanos()));
    std::fprintf(f, "calendar %d %d %d %d %d %d %d\n", cal_.year, cal_.month, cal_.day,
                 cal_.weekday, cal_.hour, cal_.minute, cal_.second);
    std::fprintf(f, "pulses-into-second %llu\n", static_cast<unsigned long long>(into_));
    std::fprintf(f, "counting %d\n", counting_ ? 1 : 0);
    // Of the flags only WUTF is stored; INIT is restored from the counting line.
    std::fprintf(f, "registers %08X %08X %08X %08X %08X\n", cr_, isr_ & kWutf, prer_, wutr_, calr_);
    std::fprintf(f, "alarms %08X %08X %08X %08X %08X %08X\n", alrmar_, alrmbr_, alrmassr_,
                 alrmbssr_, tampcr_, or_);
    std::fprintf(f, "backup");
    for (uint32_t w : bkp_) std::fprintf(f, " %08X", w);
    std::fprintf(f, "\n");
    bool ok = std::fflush(f) == 0;
    // fclose stands first in the condition so that the file is closed even when the flush failed.
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), path_.c_str()) != 0) {
        std::fprintf(stderr, "tarvik: cannot write the RTC state %s\n", path_.c_str());
    }
}

void Rtc::PowerOn(const std::string &statePath) {
    path_ = statePath;
    // Sets the defaults that remain in force when there is no path or the file cannot be opened.
    BackupReset();
    if (path_.empty()) return;
    if (!exitHookInstalled) {
        exitHookInstalled = true;
        std::atexit(
            [] { TheMcu().rtc.Save(); });  // stopping tarvik is a power cut: the battery runs on
    }
    std::FILE *f = std::fopen(path_.c_str(), "r");
    if (!f) {
        Save();
        return;
    }
    unsigned long long host = 0, into = 0;
    int counting = 1, version = 0;
    Calendar c;
    uint32_t wutf = 0;
    bool good =
        std::fscanf(
            f,
            "tarvik-rtc %d host-ns %llu calendar %d %d %d %d %d %d %d pulses-into-second %llu "
            "counting %d registers %X %X %X %X %X alarms %X %X %X %X %X %X backup",
            &version, &host, &c.year, &c.month, &c.day, &c.weekday, &c.hour, &c.minute, &c.second,
            &into, &counting, &cr_, &wutf, &prer_, &wutr_, &calr_, &alrmar_, &alrmbr_, &alrmassr_,
            &alrmbssr_, &tampcr_, &or_) == 22 &&
        version == 1;
    // Once one word fails to parse, the short-circuit skips reading the rest.
    for (uint32_t &w : bkp_) good = good && std::fscanf(f, " %X", &w) == 1;
    std::fclose(f);
    if (!good) {
        std::fprintf(stderr,
                     "tarvik: %s is not an RTC state; the RTC starts as after a battery change\n",
                     path_.c_str());
        // The scan writes straight into the registers, so a bad file may have changed some of
        // them; they are all reset again.
        BackupReset();
        Save();
        return;
    }
    cal_ = c;
    isr_ = wutf & kWutf;
    base_ = Now();
    secIdx_ = 0;
    if (!counting) {
        counting_ = false;
        // Firmware that was setting the clock when power went finds itself still in initialisation
        // mode, and the time off is not added.
        isr_ |= kInit;
        phase_ = 0;
    } else {
        // The time the board was off, at the crystal's rate with the calibration in force.
        uint64_t now = HostNanos();
        // If the host's clock was set back meanwhile, the time off counts as zero and the calendar
        // continues from the saved value.
        uint64_t off = now > host ? now - host : 0;
        Wide units = static_cast<Wide>(off) * 768 / 100;  // 7.68 time units a nanosecond
        Wide pulses = units * RateNumerator(Correction(calr_)) / RateDenominator();
        Wide total = pulses + into;
        uint64_t perSecond = PulsesPerSecond();
        // At 32768 pulses a second, 81920 pulses off and 20000 already counted make 101920: three
        // seconds are added and 3616 pulses stay in phase_.
        AdvanceSeconds(cal_, static_cast<uint64_t>(total / perSecond));
        phase_ = static_cast<uint64_t>(total % perSecond);
    }
    into_ = phase_;
    // The wake-up timer starts a whole new period here; expiries that fell within the time off are
    // not made up.
    if (cr_ & kCrWute) ScheduleWakeUp(Now());
}

}  // namespace sim
