// Internal flash programming through the FLASH registers and the flash addresses.
#include "Mcu.h"
#include "stm32l4xx_hal.h"

using sim::TheMcu;

namespace {

void HalCall() { TheMcu().Charge(TheMcu().profile.halCycles); }

constexpr uint32_t kErrors = FLASH_SR_OPERR | FLASH_SR_PROGERR | FLASH_SR_WRPERR | FLASH_SR_PGAERR |
                             FLASH_SR_SIZERR | FLASH_SR_PGSERR;

HAL_StatusTypeDef WaitForLastOperation() {
    // The controller is busy for the operation's duration; nothing else runs meanwhile
    // on the chip, so time moves on to the end of it.
    while (FLASH->SR & FLASH_SR_BSY) {
        // The next event may belong to another peripheral, so BSY is tested again after each one.
        TheMcu().AdvanceToNextEvent();
    }
    uint32_t sr = FLASH->SR;
    if (sr & (kErrors | FLASH_SR_OPTVERR)) {
        // Flags are cleared by writing ones. Since erase and program also call this before they
        // start, a stale error makes that call fail once without touching the flash, and the next
        // can go ahead.
        FLASH->SR = sr & kErrors;
        return HAL_ERROR;
    }
    if (sr & FLASH_SR_EOP) FLASH->SR = FLASH_SR_EOP;
    return HAL_OK;
}

}  // namespace

HAL_StatusTypeDef HAL_FLASH_Unlock(void) {
    HalCall();
    // The keys go in only while the lock is set, in this order; reading LOCK again shows whether
    // they were accepted.
    if (FLASH->CR & FLASH_CR_LOCK) {
        FLASH->KEYR = FLASH_KEY1;
        FLASH->KEYR = FLASH_KEY2;
        if (FLASH->CR & FLASH_CR_LOCK) return HAL_ERROR;
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_FLASH_Lock(void) {
    HalCall();
    FLASH->CR |= FLASH_CR_LOCK;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_FLASHEx_Erase(FLASH_EraseInitTypeDef *erase, uint32_t *page_error) {
    HalCall();
    *page_error = 0xFFFFFFFFu;
    if (WaitForLastOperation() != HAL_OK) return HAL_ERROR;
    if (erase->TypeErase == FLASH_TYPEERASE_MASSERASE) {
        FLASH->CR = FLASH->CR | (1u << 2);
        FLASH->CR = FLASH->CR | FLASH_CR_STRT;
        HAL_StatusTypeDef status = WaitForLastOperation();
        FLASH->CR = FLASH->CR & ~(1u << 2);
        return status;
    }
    // Page 10 with NbPages 3 erases 10, 11 and 12; a count of 0 erases nothing and succeeds. The
    // first failure stops the loop, with the earlier pages already erased.
    for (uint32_t page = erase->Page; page < erase->Page + erase->NbPages; page++) {
        FLASH->CR = (FLASH->CR & ~(0xFFu << FLASH_CR_PNB_Pos)) | FLASH_CR_PER | (page << FLASH_CR_PNB_Pos);
        FLASH->CR = FLASH->CR | FLASH_CR_STRT;
        HAL_StatusTypeDef status = WaitForLastOperation();
        // Deselected before the status is checked, so a failed erase does not leave page erase
        // selected.
        FLASH->CR = FLASH->CR & ~(FLASH_CR_PER | (0xFFu << FLASH_CR_PNB_Pos));
        if (status != HAL_OK) {
            *page_error = page;
            return status;
        }
    }
    return HAL_OK;
}

HAL_StatusTypeDef HAL_FLASH_Program(uint32_t type, uint32_t address, uint64_t data) {
    HalCall();
    if (type != FLASH_TYPEPROGRAM_DOUBLEWORD) return HAL_ERROR;
    if (WaitForLastOperation() != HAL_OK) return HAL_ERROR;
    FLASH->CR = FLASH->CR | FLASH_CR_PG;
    // The low word goes first, to the lower address: 0x1122334455667788 puts 0x55667788 at address
    // and 0x11223344 at address + 4. PG must already be set.
    BoardBusWrite(address, 4, static_cast<uint32_t>(data));
    BoardBusWrite(address + 4, 4, static_cast<uint32_t>(data >> 32));
    HAL_StatusTypeDef status = WaitForLastOperation();
    FLASH->CR = FLASH->CR & ~FLASH_CR_PG;
    return status;
}
