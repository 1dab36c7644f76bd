// Internal flash: the stored program, the option page and the saved variables.
#pragma once

#include <cstdint>

constexpr uint32_t FLASH_OPTIONS_ADDR = 0x08000800u;   // page 1
constexpr uint32_t FLASH_SAVED_VAR_ADDR = 0x08001000u; // page 2
constexpr uint32_t PROG_FLASH_ADDR = 0x08040000u;      // pages 128 to 255
constexpr uint32_t PROG_FLASH_SIZE = 0x40000u;
constexpr uint32_t SAVED_VAR_SIZE = 2048;

void LoadOptions(void);
// Whether the loaded record holds settings the board can start with.
bool OptionsAreSound(void);
void SaveOptions(void);
void ResetAllOptions(void);
void ResetAllFlash(void);
void ClearSavedVars(void);
// Erases the program area (an erased area is an empty program).
void ClearProgramFlash(void);
// At power-on: a save cut short by a power cut (the first part of the program, then
// erased flash with no end mark) is ended where it stops; an area that still cannot be
// walked as a program is cleared.
void RepairProgramArea(void);

// The byte-stream writer: area 1 program, 2 saved variables, 4 options.
void FlashWriteInit(int sector);
void FlashWriteByte(unsigned char b);
void FlashWriteWord(uint32_t w);
void FlashWriteAlign(void);
void FlashWriteClose(void);
// Bumped at every erase, so that what was learnt about the stored program is dropped.
extern uint32_t ProgramGeneration;

// Tokenises source text (NUL-terminated) into the program area, replacing what was there.
void SaveProgramToFlash(unsigned char *text, int report);

// Statement, function and operator handlers.
void cmd_autosave(void);
void cmd_var(void);
