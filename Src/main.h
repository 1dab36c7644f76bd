// The console on USART2 (interrupt-driven rings, the break key, the escape-sequence
// decoder, line input and character output), the busy-waits, the command prompt, and
// the power-on start-up that ends in it.
#pragma once

#include <cstdint>

#include "stm32l4xx_hal.h"

constexpr int CONSOLE_RX_BUF_SIZE = 128;
constexpr int CONSOLE_TX_BUF_SIZE = 128;

// Key codes returned by VQInkey for recognised escape sequences.
constexpr int KEY_UP = 128, KEY_DOWN = 129, KEY_LEFT = 130, KEY_RIGHT = 131, KEY_INSERT = 132,
              KEY_DEL = 127, KEY_HOME = 134, KEY_END = 135, KEY_PAGEUP = 136, KEY_PAGEDOWN = 137,
              KEY_F1 = 145, KEY_F2 = 146, KEY_F3 = 147, KEY_F4 = 148, KEY_F5 = 149, KEY_F6 = 150,
              KEY_F7 = 151, KEY_F8 = 152, KEY_F9 = 153, KEY_F10 = 154, KEY_F11 = 155,
              KEY_F12 = 156, KEY_SHIFT_F3 = 179;

// Rings shared with the console interrupt: it owns the receive head and the transmit
// tail, the foreground the receive tail and the transmit head.
extern volatile unsigned char ConsoleRxBuf[CONSOLE_RX_BUF_SIZE];
extern volatile int ConsoleRxBufHead;
extern volatile int ConsoleRxBufTail;
extern volatile unsigned char ConsoleTxBuf[CONSOLE_TX_BUF_SIZE];
extern volatile int ConsoleTxBufHead;
extern volatile int ConsoleTxBufTail;

extern volatile unsigned char BreakKey;  // received byte that aborts the program; 0 = none
extern volatile int VQAbort;             // set by the console interrupt on the break key
extern unsigned char EchoOption;         // 0: VQgetline does not echo (PIN entry)
extern volatile int InkeyTimer;          // +1 every ms (the tick); zeroed at an ESC
extern int VQCharPos;                    // output column on the console, 1 = first
extern int ErrorInPrompt;                // the user's prompt subroutine is running
extern uint8_t RxBuffer[1];

extern UART_HandleTypeDef huart2;
extern TIM_HandleTypeDef htim2;

// Restart state in RAM that start-up neither loads nor clears (survives a processor
// reset, not a power cycle).
extern volatile uint32_t _excep_code;   // why the last restart happened (9996-9999)
extern volatile uint32_t _excep_cause;  // 6 while the start-up subroutine runs
extern volatile uint64_t saved_variable;  // VQ.PERSIST

extern int BasicRunning;
// The subroutine level and routine that were running when the prompt took over, for CONTINUE.
extern int ContinueLevel;
extern unsigned char *ContinueDef;
extern uint32_t DeviceId;  // DBGMCU identity code, low 12 bits
extern unsigned char WatchdogSet;
extern unsigned char IgnorePIN;

int SerialConsolePutC(int c);
int putConsole(int c);
int VQputchar(int c);
void VQPrintString(const char *s);
int getConsole(void);
int kbhitConsole(void);
int VQInkey(void);
int VQgetchar(void);
void VQgetline(int filenbr, char *p);
void CheckAbort(void);
void uSec(unsigned int us);
void shortpause(unsigned int ticks);
void initConsole(uint32_t baud);
[[noreturn]] void SoftReset(void);
// Start-up from reset up to the recovery point of the prompt (banner, console enabled).
void PowerOnSequence(void);
