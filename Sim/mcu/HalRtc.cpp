// The RTC's HAL over its registers, as the chip maker's HAL does it: unlock the write
// protection, enter initialisation mode for the calendar and prescalers, and wait on the
// status flags with a time-out on the millisecond tick.
#include "Mcu.h"
#include "stm32l4xx_hal.h"

using sim::TheMcu;

namespace {

constexpr uint32_t kTimeoutMs = 1000;

void HalCall() {
    TheMcu().Charge(TheMcu().profile.halCycles);
}

// The chip opens the protected RTC registers for these two keys in this order. Each caller pairs
// this with Lock, also when a wait in between fails.
void Unlock(RTC_TypeDef *rtc) {
    rtc->WPR = 0xCAu;
    rtc->WPR = 0x53u;
}
void Lock(RTC_TypeDef *rtc) {
    // Any value that is not the expected key closes the registers again.
    rtc->WPR = 0xFFu;
}

// Waits until (ISR & flag) is `set`, for at most kTimeoutMs.
bool WaitFlag(RTC_TypeDef *rtc, uint32_t flag, bool set) {
    // Unsigned subtraction keeps the wait right when the tick wraps: from 0xFFFFFFF0 to 0x10 is
    // still 32 ms.
    uint32_t start = HAL_GetTick();
    while (((rtc->ISR & flag) != 0) != set) {
        if (HAL_GetTick() - start > kTimeoutMs) return false;
    }
    return true;
}

// Writing 1 leaves the event flags alone; INIT is set.
bool EnterInit(RTC_TypeDef *rtc) {
    // With the calendar already halted there is nothing to request or wait for.
    if (rtc->ISR & RTC_ISR_INITF) return true;
    rtc->ISR = 0xFFFFFFFFu;
    return WaitFlag(rtc, RTC_ISR_INITF, true);
}

// Leaves initialisation mode, then waits for the shadow registers to take the new values.
bool ExitInit(RTC_TypeDef *rtc) {
    // Clearing INIT restarts the calendar from the values just written.
    rtc->ISR = rtc->ISR & ~RTC_ISR_INIT;
    // With the shadow registers bypassed, TR and DR are read directly, so there is no
    // synchronisation to wait for.
    if (rtc->CR & RTC_CR_BYPSHAD) return true;
    // RSF is cleared by writing 0, so that the wait sees a fresh synchronisation and not an old
    // one. INIT is also 0 here, or this write would enter initialisation mode again.
    rtc->ISR = ~(RTC_ISR_INIT | RTC_ISR_RSF);
    return WaitFlag(rtc, RTC_ISR_RSF, true);
}

// Tens go in the high nibble, units in the low: 59 becomes 0x59. Values above 99 do not fit.
uint8_t ToBcd(uint8_t v) {
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}
// The reverse of ToBcd: 0x47 gives 4 * 10 + 7 = 47.
uint8_t FromBcd(uint32_t v) {
    return static_cast<uint8_t>(((v >> 4) & 0xFu) * 10 + (v & 0xFu));
}

// Sets the calendar in initialisation mode; the write protection is on again afterwards.
HAL_StatusTypeDef WriteCalendar(RTC_HandleTypeDef *hrtc, HAL_REG32 *reg, uint32_t value) {
    RTC_TypeDef *rtc = hrtc->Instance;
    hrtc->State = HAL_RTC_STATE_BUSY;
    Unlock(rtc);
    // If initialisation mode is not reached in time, the register is left unwritten and the handle
    // ends in the TIMEOUT state, with HAL_TIMEOUT returned.
    bool ok = EnterInit(rtc);
    if (ok) {
        *reg = value;
        ok = ExitInit(rtc);
    }
    Lock(rtc);
    hrtc->State = ok ? HAL_RTC_STATE_READY : HAL_RTC_STATE_TIMEOUT;
    return ok ? HAL_OK : HAL_TIMEOUT;
}

}  // namespace

// Sets the prescalers and output options, but enters initialisation mode just when they differ
// from what the registers hold. A time-out is reported here as HAL_ERROR, unlike in the calendar
// setters.
HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef *hrtc) {
    HalCall();
    if (!hrtc || !hrtc->Instance) return HAL_ERROR;
    if (hrtc->State == HAL_RTC_STATE_RESET) HAL_RTC_MspInit(hrtc);
    RTC_TypeDef *rtc = hrtc->Instance;
    // Dividers are stored less one. With 127 and 255 this is 0x7F00FF, and a 32768 Hz clock is
    // divided by 128 * 256 to give 1 Hz.
    uint32_t prer = (hrtc->Init.AsynchPrediv << RTC_PRER_PREDIV_A_Pos) | hrtc->Init.SynchPrediv;
    uint32_t crBits = hrtc->Init.HourFormat | hrtc->Init.OutPut | hrtc->Init.OutPutPolarity;
    uint32_t crMask = RTC_CR_FMT | RTC_CR_OSEL | RTC_CR_POL;
    hrtc->State = HAL_RTC_STATE_BUSY;
    bool ok = true;
    // Entering initialisation mode stops the calendar, so a clock that kept running through a
    // restart with the same settings is left undisturbed.
    if (rtc->PRER != prer || (rtc->CR & crMask) != crBits) {
        Unlock(rtc);
        ok = EnterInit(rtc);
        if (ok) {
            rtc->CR = (rtc->CR & ~crMask) | crBits;
            // The chip wants the prescalers written in two accesses, the synchronous one first.
            rtc->PRER = hrtc->Init.SynchPrediv;
            rtc->PRER = prer;
            ok = ExitInit(rtc);
        }
        rtc->OR = hrtc->Init.OutPutRemap | hrtc->Init.OutPutType;
        Lock(rtc);
    }
    hrtc->State = ok ? HAL_RTC_STATE_READY : HAL_RTC_STATE_ERROR;
    return ok ? HAL_OK : HAL_ERROR;
}

// On the chip, reading SSR or TR freezes the shadow DR until DR is read, so follow this call with
// HAL_RTC_GetDate, or later reads can return stale values.
HAL_StatusTypeDef HAL_RTC_GetTime(RTC_HandleTypeDef *hrtc, RTC_TimeTypeDef *time, uint32_t format) {
    HalCall();
    RTC_TypeDef *rtc = hrtc->Instance;
    // SSR counts down from SecondFraction: with 255 there and 63 here, (255 - 63) / 256 = 0.75 s
    // of the second has passed.
    time->SubSeconds = rtc->SSR;
    time->SecondFraction = rtc->PRER & 0x7FFFu;
    uint32_t tr = rtc->TR;
    time->Hours = static_cast<uint8_t>((tr >> 16) & 0x3Fu);
    time->Minutes = static_cast<uint8_t>((tr >> 8) & 0x7Fu);
    time->Seconds = static_cast<uint8_t>(tr & 0x7Fu);
    time->TimeFormat = static_cast<uint8_t>((tr & RTC_TR_PM) ? 1 : 0);
    if (format == RTC_FORMAT_BIN) {
        time->Hours = FromBcd(time->Hours);
        time->Minutes = FromBcd(time->Minutes);
        time->Seconds = FromBcd(time->Seconds);
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_GetDate(RTC_HandleTypeDef *hrtc, RTC_DateTypeDef *date, uint32_t format) {
    HalCall();
    uint32_t dr = hrtc->Instance->DR;
    date->Year = static_cast<uint8_t>(dr >> RTC_DR_YEAR_Pos);
    // A weekday is one digit, the same in both formats.
    date->WeekDay = static_cast<uint8_t>((dr >> RTC_DR_WDU_Pos) & 7u);
    date->Month = static_cast<uint8_t>((dr >> 8) & 0x1Fu);
    date->Date = static_cast<uint8_t>(dr & 0x3Fu);
    if (format == RTC_FORMAT_BIN) {
        date->Month = FromBcd(date->Month);
        date->Date = FromBcd(date->Date);
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_RTC_SetTime(RTC_HandleTypeDef *hrtc, RTC_TimeTypeDef *time, uint32_t format) {
    HalCall();
    uint8_t h = time->Hours, m = time->Minutes, s = time->Seconds;
    if (format == RTC_FORMAT_BIN) {
        // Ranges are checked for binary input; BCD input goes to the register as given.
        if (h > 23 || m > 59 || s > 59) return HAL_ERROR;
        h = ToBcd(h);
        m = ToBcd(m);
        s = ToBcd(s);
    }
    // 23:59:58 in binary becomes 0x235958.
    uint32_t tr = (static_cast<uint32_t>(h) << 16) | (static_cast<uint32_t>(m) << 8) | s;
    HAL_StatusTypeDef status = WriteCalendar(hrtc, &hrtc->Instance->TR, tr);
    if (status == HAL_OK) {
        RTC_TypeDef *rtc = hrtc->Instance;
        // WriteCalendar has locked the registers again, so the CR write needs its own unlock.
        Unlock(rtc);
        rtc->CR = (rtc->CR & ~RTC_CR_BKP) | time->DayLightSaving | time->StoreOperation;
        Lock(rtc);
    }
    return status;
}

HAL_StatusTypeDef HAL_RTC_SetDate(RTC_HandleTypeDef *hrtc, RTC_DateTypeDef *date, uint32_t format) {
    HalCall();
    uint8_t month = date->Month, day = date->Date;
    if (format == RTC_FORMAT_BIN) {
        if (month < 1 || month > 12 || day < 1 || day > 31) return HAL_ERROR;
        month = ToBcd(month);
        day = ToBcd(day);
    }
    // Checked in both formats, and before WriteCalendar, so a refused date never stops the
    // calendar.
    if (date->WeekDay < 1 || date->WeekDay > 7) return HAL_ERROR;
    // Year 0x24, weekday 3, month 12 and day 25 give 0x240000 | 0x6000 | 0x1200 | 0x25 = 0x247225.
    uint32_t dr = (static_cast<uint32_t>(date->Year) << RTC_DR_YEAR_Pos) |
                  (static_cast<uint32_t>(date->WeekDay) << RTC_DR_WDU_Pos) |
                  (static_cast<uint32_t>(month) << 8) | day;
    return WriteCalendar(hrtc, &hrtc->Instance->DR, dr);
}

HAL_StatusTypeDef HAL_RTCEx_SetSmoothCalib(RTC_HandleTypeDef *hrtc, uint32_t period,
                                           uint32_t plusPulses, uint32_t minusPulses) {
    HalCall();
    // The pulse count is ORed into CALR, so a larger value would spill into the neighbouring
    // control bits.
    if (minusPulses > RTC_CALR_CALM) return HAL_ERROR;
    RTC_TypeDef *rtc = hrtc->Instance;
    hrtc->State = HAL_RTC_STATE_BUSY;
    Unlock(rtc);
    // A calibration still being taken into account must finish first.
    bool ok = WaitFlag(rtc, RTC_ISR_RECALPF, false);
    if (ok) rtc->CALR = period | plusPulses | minusPulses;
    Lock(rtc);
    hrtc->State = ok ? HAL_RTC_STATE_READY : HAL_RTC_STATE_TIMEOUT;
    return ok ? HAL_OK : HAL_TIMEOUT;
}

HAL_StatusTypeDef HAL_RTCEx_SetWakeUpTimer_IT(RTC_HandleTypeDef *hrtc, uint32_t counter,
                                              uint32_t clock) {
    HalCall();
    if (counter > 0xFFFFu) return HAL_ERROR;
    RTC_TypeDef *rtc = hrtc->Instance;
    hrtc->State = HAL_RTC_STATE_BUSY;
    Unlock(rtc);
    // The reload value and clock selection can be changed just while the timer is off; WUTWF shows
    // when the chip is ready for that.
    rtc->CR = rtc->CR & ~RTC_CR_WUTE;
    // Clears a stale wake-up flag. Flags ignore a written 1, but INIT does not, so its current
    // value is carried over.
    rtc->ISR = ~(RTC_ISR_WUTF | RTC_ISR_INIT) | (rtc->ISR & RTC_ISR_INIT);
    bool ok = WaitFlag(rtc, RTC_ISR_WUTWF, true);
    if (ok) {
        // The period is counter + 1 ticks: 59 on a 1 Hz clock wakes every 60 s.
        rtc->WUTR = counter;
        rtc->CR = (rtc->CR & ~RTC_CR_WUCKSEL) | (clock & RTC_CR_WUCKSEL);
        // The wake-up timer reaches the interrupt controller through its EXTI line, which must be
        // open on the rising edge.
        __HAL_RTC_WAKEUPTIMER_EXTI_ENABLE_IT();
        __HAL_RTC_WAKEUPTIMER_EXTI_ENABLE_RISING_EDGE();
        // Enabled last, so the first period already uses the new reload value and clock.
        rtc->CR = rtc->CR | RTC_CR_WUTIE | RTC_CR_WUTE;
    }
    Lock(rtc);
    hrtc->State = ok ? HAL_RTC_STATE_READY : HAL_RTC_STATE_TIMEOUT;
    return ok ? HAL_OK : HAL_TIMEOUT;
}

HAL_StatusTypeDef HAL_RTCEx_DeactivateWakeUpTimer(RTC_HandleTypeDef *hrtc) {
    HalCall();
    RTC_TypeDef *rtc = hrtc->Instance;
    hrtc->State = HAL_RTC_STATE_BUSY;
    Unlock(rtc);
    rtc->CR = rtc->CR & ~(RTC_CR_WUTE | RTC_CR_WUTIE);
    // Waiting here leaves the reload register writable for the next set-up.
    bool ok = WaitFlag(rtc, RTC_ISR_WUTWF, true);
    Lock(rtc);
    hrtc->State = ok ? HAL_RTC_STATE_READY : HAL_RTC_STATE_TIMEOUT;
    return ok ? HAL_OK : HAL_TIMEOUT;
}

void HAL_RTCEx_WakeUpTimerIRQHandler(RTC_HandleTypeDef *hrtc) {
    HalCall();
    RTC_TypeDef *rtc = hrtc->Instance;
    if (rtc->ISR & RTC_ISR_WUTF) {
        // No Unlock is needed: the chip leaves this flag outside the write protection.
        rtc->ISR = ~(RTC_ISR_WUTF | RTC_ISR_INIT) | (rtc->ISR & RTC_ISR_INIT);
    }
    // Pending bits clear on a written 1, so a plain assignment drops this line alone; an OR would
    // also clear other pending lines.
    EXTI->PR1 = EXTI_IMR1_IM20;
    hrtc->State = HAL_RTC_STATE_READY;
}
