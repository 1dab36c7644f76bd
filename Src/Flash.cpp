// Internal flash. The option record lives at the start of page 1, the saved variables
// in page 2, and the tokenised program in pages 128 to 255, where it is run in place.
// Flash is erased a page at a time (every byte 0xFF) and programmed in aligned 8-byte
// double words; the millisecond tick is suspended around every erase.
#include "Flash.h"

#include <cstring>

#include "Tarvik.h"
#include "VQ_Misc.h"
#include "stm32l4xx_hal.h"

namespace {

void ErasePages(uint32_t first, uint32_t count) {
    FLASH_EraseInitTypeDef erase = {};
    erase.TypeErase = FLASH_TYPEERASE_PAGES;
    erase.Banks = FLASH_BANK_1;
    erase.Page = first;
    erase.NbPages = count;
    uint32_t pageError;
    HAL_SuspendTick();
    while (HAL_FLASHEx_Erase(&erase, &pageError) != HAL_OK) {
    }
    HAL_ResumeTick();
}

const unsigned char *FlashAt(uint32_t address) {
    return static_cast<const unsigned char *>(BoardPointerTo(address));
}

}  // namespace

void LoadOptions(void) { std::memcpy(&Option, FlashAt(FLASH_OPTIONS_ADDR), sizeof(Option)); }

void SaveOptions(void) {
    if (std::memcmp(&Option, FlashAt(FLASH_OPTIONS_ADDR), sizeof(Option)) == 0) return;
    ErasePages((FLASH_OPTIONS_ADDR - FLASH_BASE) / FLASH_PAGE_SIZE, 1);
    uint64_t words[(sizeof(Option) + 7) / 8] = {};
    std::memcpy(words, &Option, sizeof(Option));
    for (size_t i = 0; i < sizeof(words) / 8; i++) {
        if (HAL_FLASH_Program(FLASH_TYPEPROGRAM_DOUBLEWORD, FLASH_OPTIONS_ADDR + 8 * i, words[i]) != HAL_OK) {
            error("Flash write");
        }
    }
}

void ResetAllOptions(void) {
    Option.Autorun = 0;
    Option.Tab = 2;
    Option.Reserved2 = 0;
    Option.ListCase = 0;
    Option.Height = 24;
    Option.Width = 80;
    Option.PIN = 0;
    Option.Baudrate = 38400;
    Option.ColourCode = 0;
    Option.DisplayType = 0;
    Option.DisplayOrientation = 0;
    Option.TouchCS = 0;
    Option.TouchIRQ = 0;
    Option.TouchXZero = -999999;
    Option.TouchXScale = 0;
    Option.LcdDC = Option.LcdCS = Option.LcdReset = 0;
    Option.Reserved47 = 0;
    Option.FlashCS = 0;
    Option.Reserved52 = 0;
    Option.Reserved56 = 0;
    Option.DefaultFont = 1;
    Option.Reserved58 = Option.Reserved59 = 0;
    Option.PanelParam = 0;
    Option.ProgFlashLimit = PROG_FLASH_SIZE;
    Option.DefaultFC = 0xFFFFFF;
    Option.DefaultBC = 0;
    Option.Reserved76 = 100;
    Option.RtcCalibrate = 0;
    Option.PanelContrast = 177;
    Option.PanelOffset = 0;
    Option.PanelBusy = 0;
    Option.Reserved85 = 255;
    Option.SerialPullup = 1;
    Option.Reserved88 = 201;
    Option.Milliseconds = 0;
    Option.AutoRefresh = 0;
    Option.Reserved92 = Option.Reserved96 = 0;
}

void ClearSavedVars(void) { ErasePages((FLASH_SAVED_VAR_ADDR - FLASH_BASE) / FLASH_PAGE_SIZE, 1); }

void ResetAllFlash(void) {
    ResetAllOptions();
    SaveOptions();
    ClearSavedVars();
}

void cmd_autosave(void) { NotBuilt("AUTOSAVE"); }
void cmd_var(void) { NotBuilt("VAR"); }
