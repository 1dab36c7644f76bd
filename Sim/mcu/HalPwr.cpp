// Stop mode over the PWR and SCB registers and the board's stop model.
#include "Mcu.h"
#include "stm32l4xx_hal.h"

using sim::TheMcu;

namespace {

constexpr uint32_t kPwrCr1Lpms = 7u, kLpmsStop2 = 2u;
constexpr uint32_t kScbScrSleepDeep = 1u << 2;

}  // namespace

void HAL_PWREx_EnterSTOP2Mode(uint32_t entry) {
    TheMcu().Charge(TheMcu().profile.halCycles);
    if (entry != PWR_STOPENTRY_WFI) sim::Unmodelled("stop mode entered with WFE");
    PWR->CR1 = (PWR->CR1 & ~kPwrCr1Lpms) | kLpmsStop2;
    SCB->SCR |= kScbScrSleepDeep;
    TheMcu().Stop();  // WFI
    SCB->SCR &= ~kScbScrSleepDeep;
}
