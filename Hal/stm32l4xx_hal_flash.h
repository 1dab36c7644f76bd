// Internal flash: unlock, page erase and double-word programming.
#pragma once

#include "stm32l4xx_hal_def.h"

constexpr uint32_t FLASH_PAGE_SIZE = 2048;
constexpr uint32_t FLASH_TYPEERASE_PAGES = 0, FLASH_TYPEERASE_MASSERASE = 1;
constexpr uint32_t FLASH_BANK_1 = 1;
constexpr uint32_t FLASH_TYPEPROGRAM_DOUBLEWORD = 0;

// Page is an index, not an address: the byte at offset 20480 in the bank is in page 20480 / 2048 =
// 10.
struct FLASH_EraseInitTypeDef {
    uint32_t TypeErase, Banks, Page, NbPages;
};

HAL_StatusTypeDef HAL_FLASH_Unlock(void);
HAL_StatusTypeDef HAL_FLASH_Lock(void);
HAL_StatusTypeDef HAL_FLASHEx_Erase(FLASH_EraseInitTypeDef *erase, uint32_t *page_error);
// The flash must be unlocked first, the address a multiple of 8 and the target double word erased.
HAL_StatusTypeDef HAL_FLASH_Program(uint32_t type, uint32_t address, uint64_t data);
