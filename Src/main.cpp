// The console and the command prompt. Bytes from the terminal arrive through the
// USART2 interrupt into a 128-byte ring (the break key aborts whatever runs); output
// goes into a transmit ring that the same interrupt drains one byte per completed
// frame. On top of the rings sit the escape-sequence decoder, line input with echo and
// editing, and the prompt loop. main() is the power-on sequence that ends in it.
#include "main.h"

#include <cstring>

#include "Commands.h"
#include "External.h"
#include "FileIO.h"
#include "Flash.h"
#include "I2C.h"
#include "SPI-LCD.h"
#include "Touch.h"
#include "Functions.h"
#include "Memory.h"
#include "SerialFileIO.h"
#include "Tarvik.h"
#include "VQ_Misc.h"
#include "system_stm32l4xx.h"

// Both rings follow one rule: the head is where the next byte goes in, the tail where the next one
// comes out, and equal indexes mean empty. One slot therefore stays unused, or a full ring would
// look empty.
volatile unsigned char ConsoleRxBuf[CONSOLE_RX_BUF_SIZE];
volatile int ConsoleRxBufHead;
volatile int ConsoleRxBufTail;
volatile unsigned char ConsoleTxBuf[CONSOLE_TX_BUF_SIZE];
volatile int ConsoleTxBufHead;
volatile int ConsoleTxBufTail;

// The byte that breaks into a running program. XMODEM sets it to 0 so that the byte passes as
// data; the prompt loop puts 3 back before every prompt.
volatile unsigned char BreakKey = 3;
volatile int VQAbort;
unsigned char EchoOption = 1;
volatile int InkeyTimer;
// The output column, counted from 1. Only printable ASCII sent through VQputchar advances it and
// CR resets it; bytes sent with putConsole, such as the echo of typed input, leave it alone.
int VQCharPos = 1;
// Set while VQ.PROMPT runs. An error in it jumps to main without clearing the flag, so the next
// prompt is the plain one.
int ErrorInPrompt;
uint8_t RxBuffer[1];

UART_HandleTypeDef huart2;
TIM_HandleTypeDef htim2;

// These are kept out of the start-up initialisation, so a value written before a reset can be read
// after it. That is how the power-on code and main learn why the board restarted.
__attribute__((section(".noinit"))) volatile uint32_t _excep_code;
__attribute__((section(".noinit"))) volatile uint32_t _excep_cause;
__attribute__((section(".noinit"))) volatile uint32_t _excep_addr;
__attribute__((section(".noinit"))) volatile uint32_t _excep_dummy;
__attribute__((section(".noinit"))) volatile uint64_t saved_variable;

int BasicRunning;
int ContinueLevel;
unsigned char *ContinueDef;
uint32_t DeviceId;
unsigned char WatchdogSet;
unsigned char IgnorePIN;

namespace {

// -1 marks an empty place. The queue is filled without gaps, because VQInkey looks only at c1 to
// decide whether anything is waiting.
int c1 = -1, c2 = -1, c3 = -1, c4 = -1;  // push-back queue of VQInkey, c1 first
int prevchar;

const char *const kBanner = "Solvane L4 Tarvik Version 5.05.07";

}  // namespace

// ---- Output ------------------------------------------------------------------------------

int SerialConsolePutC(int c) {
    // The ring is full when one more step of the head would reach the tail. The caller then waits
    // for the interrupt to free a slot, so no output is dropped.
    while (((ConsoleTxBufHead + 1) % CONSOLE_TX_BUF_SIZE) == ConsoleTxBufTail) {
        BoardIdle(BOARD_WAIT_OUTPUT);
    }
    // The byte goes in before the head moves; the other way round, the interrupt could send a slot
    // that is not filled yet.
    ConsoleTxBuf[ConsoleTxBufHead] = static_cast<unsigned char>(c);
    ConsoleTxBufHead = (ConsoleTxBufHead + 1) % CONSOLE_TX_BUF_SIZE;
    // Enabling the completion interrupt on an idle transmitter starts the sending.
    USART2->CR1 |= USART_CR1_TCIE;
    return c;
}

int putConsole(int c) { return SerialConsolePutC(c); }

int VQputchar(int c) {
    SerialConsolePutC(c);
    if (c >= ' ' && c <= '~') VQCharPos++;
    if (c == '\r') VQCharPos = 1;
    return c;
}

void VQPrintString(const char *s) {
    while (*s) VQputchar(static_cast<unsigned char>(*s++));
}

// ---- Input -------------------------------------------------------------------------------

int kbhitConsole(void) {
    // The head may have wrapped round while the tail has not: in a ring of 128, head 5 and tail
    // 120 give -115, and adding 128 gives the 13 bytes waiting.
    int n = ConsoleRxBufHead - ConsoleRxBufTail;
    return n < 0 ? n + CONSOLE_RX_BUF_SIZE : n;
}

int getConsole(void) {
    // Every poll of the console is also a place where a break takes effect, so this call may leave
    // through longjmp instead of returning.
    CheckAbort();
    if (ConsoleRxBufHead == ConsoleRxBufTail) return -1;
    // The interrupt also moves the tail when the ring overflows: keep it out meanwhile.
    USART2->CR1 &= ~USART_CR1_RXNEIE;
    int c = ConsoleRxBuf[ConsoleRxBufTail];
    ConsoleRxBufTail = (ConsoleRxBufTail + 1) % CONSOLE_RX_BUF_SIZE;
    USART2->CR1 |= USART_CR1_RXNEIE;
    return c;
}

namespace {

// The next byte of an escape sequence, or -1 once InkeyTimer passes the deadline.
int WaitSequenceByte(int deadline) {
    for (;;) {
        int c = getConsole();
        if (c != -1) return c;
        if (InkeyTimer > deadline) return -1;
        BoardIdle(BOARD_WAIT_KEY_DEADLINE);
    }
}

// Gives back a sequence that matches no key: ESC is returned at once and the rest is queued, cut
// at the first missing byte. ESC [ 7 ~ thus reaches the caller as 27, '[', '7', '~' in four calls.
int Unrecognised(int p1, int p2, int p3) {
    c1 = '[';
    c2 = p1;
    c3 = p1 == -1 ? -1 : p2;
    c4 = (p1 == -1 || p2 == -1) ? -1 : p3;
    return 27;
}

}  // namespace

int VQInkey(void) {
    // Queued bytes go out before new input is read, which keeps the order of arrival, and they are
    // not decoded a second time.
    if (c1 != -1) {
        int c = c1;
        c1 = c2;
        c2 = c3;
        c3 = c4;
        c4 = -1;
        return c;
    }
    int c = getConsole();
    if (c != 27) return c;
    // The deadlines 29, 49, 69 and 89 below are all counted from this one reset, so they limit the
    // whole sequence and not the gap between two bytes.
    InkeyTimer = 0;
    c = WaitSequenceByte(29);
    if (c == -1) return 27;
    // ESC followed by anything but '[' is a plain ESC; the byte after it is kept for the next
    // call.
    if (c != '[') {
        c1 = c;
        return 27;
    }
    int p1 = WaitSequenceByte(49);
    switch (p1) {
    case 'A': return KEY_UP;
    case 'B': return KEY_DOWN;
    case 'C': return KEY_RIGHT;
    case 'D': return KEY_LEFT;
    default: break;
    }
    int p2 = WaitSequenceByte(69);
    if (p2 == '~') {
        // Indexed by the digit less '1': ESC [ 3 ~ takes entry 2, KEY_DEL.
        static constexpr int kKeys[] = {KEY_HOME, KEY_INSERT, KEY_DEL, KEY_END, KEY_PAGEUP, KEY_PAGEDOWN};
        if (p1 >= '1' && p1 <= '6') return kKeys[p1 - '1'];
        return Unrecognised(p1, p2, -1);
    }
    if (p1 == -1 || p2 == -1) return Unrecognised(p1, p2, -1);
    int p3 = WaitSequenceByte(89);
    if (p3 == '~') {
        // The digits terminals send skip some numbers, so the offset changes from group to group
        // to give an unbroken run: "11" is 145, "15" is 149, "17" is 150, "20" is 153 and "24" is
        // 156.
        if (p1 == '1' && p2 >= '1' && p2 <= '5') return p2 - '0' + 144;       // F1-F5
        if (p1 == '1' && p2 >= '7' && p2 <= '9') return p2 - '0' + 143;       // F6-F8
        if (p1 == '2' && (p2 == '0' || p2 == '1')) return p2 - '0' + 153;     // F9, F10
        if (p1 == '2' && (p2 == '3' || p2 == '4')) return p2 - '0' + 152;     // F11, F12
        if (p1 == '2' && p2 == '5') return KEY_SHIFT_F3;
    }
    return Unrecognised(p1, p2, p3);
}

int VQgetchar(void) {
    for (;;) {
        int c = VQInkey();
        if (c == -1) {
            BoardIdle(BOARD_WAIT_INPUT);
            continue;
        }
        // CR LF counts as one line end, and a bare LF is returned as CR. Clearing prevchar after
        // the dropped LF lets a second LF count again, so CR LF LF gives two line ends.
        if (c == '\n' && prevchar == '\r') {
            prevchar = 0;
            continue;
        }
        prevchar = c;
        return c == '\n' ? '\r' : c;
    }
}

void VQgetline(int filenbr, char *p) {
    int n = 0;
    bool console = filenbr == 0;
    auto echo = [&](int c) {
        if (console && EchoOption) putConsole(c);
    };
    // The length is checked before the byte is written. With the final zero, the caller's buffer
    // needs MAXSTRLEN + 1 bytes.
    auto store = [&](int c) {
        if (++n > MAXSTRLEN) error("Line is too long");
        p[n - 1] = static_cast<char>(c);
    };
    for (;;) {
        // A source with nothing to deliver keeps this loop turning, so the break has to be tested
        // on each pass.
        CheckAbort();
        int c = VQfgetc(filenbr);
        if (c == -1) {
            if (IsFlashFile(filenbr)) break;  // the end of the file ends its last line
            continue;
        }
        if (console) {
            const char *fkey = nullptr;
            switch (c) {
            case KEY_F2: fkey = "RUN"; break;
            case KEY_F3: fkey = "LIST"; break;
            case KEY_F4: fkey = "EDIT"; break;
            case KEY_F10: fkey = "AUTOSAVE"; break;
            case KEY_F11: fkey = "XMODEM RECEIVE"; break;
            case KEY_F12: fkey = "XMODEM SEND"; break;
            default: break;
            }
            // A function key types its command and ends the line as Enter would; text already
            // typed stays in front of it.
            if (fkey) {
                for (const char *f = fkey; *f; f++) {
                    store(*f);
                    echo(*f);
                }
                break;
            }
        }
        if (c == '\t') {
            // A setting of 0 becomes 2, which also keeps the remainder below from dividing by
            // zero. At least one space is stored: with stops of 4, n = 3 gets one space and n = 4
            // gets four.
            int tab = Option.Tab ? Option.Tab : 2;
            do {
                store(' ');
                echo(' ');
            } while (n % tab);
            continue;
        }
        if (c == '\b') {
            // On an empty line nothing is echoed, so the prompt itself cannot be rubbed out.
            if (n > 0) {
                n--;
                echo('\b');
                echo(' ');
                echo('\b');
            }
            continue;
        }
        if (c == '\n') {
            // A LF with nothing before it is skipped, so it does not produce an empty line.
            if (n == 0) continue;
            break;
        }
        if (c == '\r') {
            if (!console) SkipLineFeed(filenbr);
            break;
        }
        store(c);
        if (c >= ' ' && c <= '~') echo(c);
    }
    p[n] = 0;
    if (console && EchoOption) VQPrintString("\r\n");
}

// Unwinds to the latest setjmp(mark) after a break: main's, or that of a guarded XMODEM transfer.
// The configured clock is restored if the core runs at another speed, and the watchdog count-down
// is stopped so that it cannot expire at the prompt. VQAbort stays set until PromptLoop clears it.
void CheckAbort(void) {
    if (VQAbort) {
        if (CPUspeed != static_cast<int>(SystemCoreClock / 1000000)) CPUset(CPUspeed);
        WDTimer = 0;
        longjmp(mark, 1);
    }
}

// ---- Busy-waits on the free-running TIM2 -----------------------------------------------------

void uSec(unsigned int us) {
    // TIM2 ticks for the wait: at 48 MHz, 1 us is 48 ticks, of which 23 are waited for here.
    // Counts up to 25 return early because the subtraction would wrap. The result has to fit 32
    // bits, about 89 s at 48 MHz.
    uint64_t count = static_cast<uint64_t>(us) * (PeripheralBusSpeed / 1000000);
    if (count <= 25) return;
    TIM2->CNT = 0;
    BoardSpinWhileBelow(TIM2->CNT, static_cast<uint32_t>(count - 25));
}

// Takes raw timer ticks, with no deduction. It restarts the same counter as uSec, so one wait must
// not be started inside another.
void shortpause(unsigned int ticks) {
    TIM2->CNT = 0;
    BoardSpinWhileBelow(TIM2->CNT, ticks);
}

// ---- Set-up of the console and the clocks ---------------------------------------------------

void initConsole(uint32_t baud) {
    huart2.Instance = USART2;
    huart2.Init.BaudRate = baud;
    huart2.Init.WordLength = UART_WORDLENGTH_8B;
    huart2.Init.StopBits = UART_STOPBITS_1;
    huart2.Init.Parity = UART_PARITY_NONE;
    huart2.Init.Mode = UART_MODE_TX_RX;
    huart2.Init.HwFlowCtl = UART_HWCONTROL_NONE;
    huart2.Init.OverSampling = UART_OVERSAMPLING_16;
    huart2.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
    // With overrun detection off, a byte read too late is overwritten by the next one and raises
    // no error that would end the reception.
    huart2.AdvancedInit.AdvFeatureInit =
        UART_ADVFEATURE_RXOVERRUNDISABLE_INIT | UART_ADVFEATURE_DMADISABLEONERROR_INIT;
    huart2.AdvancedInit.OverrunDisable = UART_ADVFEATURE_OVERRUN_DISABLE;
    huart2.AdvancedInit.DMADisableonRxError = UART_ADVFEATURE_DMA_DISABLEONRXERROR;
    if (HAL_UART_Init(&huart2) != HAL_OK) BoardHalt("console UART set-up failed");
}

namespace {

void InitTim2(void) {
    htim2.Instance = TIM2;
    // No prescaler and the full 32-bit period: the counter runs at the timer's own clock, which
    // the tick counts in uSec and shortpause rely on.
    htim2.Init.Prescaler = 0;
    htim2.Init.CounterMode = TIM_COUNTERMODE_UP;
    htim2.Init.Period = 0xFFFFFFFFu;
    htim2.Init.ClockDivision = TIM_CLOCKDIVISION_DIV1;
    htim2.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_ENABLE;
    if (HAL_TIM_Base_Init(&htim2) != HAL_OK) BoardHalt("TIM2 set-up failed");
    TIM_ClockConfigTypeDef clock = {};
    clock.ClockSource = TIM_CLOCKSOURCE_INTERNAL;
    if (HAL_TIM_ConfigClockSource(&htim2, &clock) != HAL_OK) BoardHalt("TIM2 clock failed");
    TIM_MasterConfigTypeDef master = {};
    master.MasterOutputTrigger = TIM_TRGO_RESET;
    master.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
    if (HAL_TIMEx_MasterConfigSynchronization(&htim2, &master) != HAL_OK) BoardHalt("TIM2 trigger failed");
}

// Executes a call of a user subroutine as a one-statement program.
void CallSubroutine(const char *name) {
    // Holds the name and two zeros, one to end the statement and one to end the program. The name
    // may have at most MAXVARLEN characters.
    static unsigned char call[MAXVARLEN + 3];
    size_t n = std::strlen(name);
    std::memcpy(call, name, n);
    call[n] = call[n + 1] = 0;
    ExecuteProgram(call);
}

bool SubroutineExists(const char *name) {
    return FindSubFun(reinterpret_cast<unsigned char *>(const_cast<char *>(name)), 0) >= 0;
}

void ConsoleLock(void) {
    // A correct PIN sets IgnorePIN, so it is not asked for again until the next restart. The fixed
    // value tested below accepts no entry: any line restarts the board.
    while (Option.PIN != 0 && !IgnorePIN) {
        _excep_code = 9997;
        if (Option.PIN == 24681357u) {
            VQPrintString("Console locked, press enter to restart: ");
            VQgetline(0, reinterpret_cast<char *>(inpbuf));
            SoftReset();
        }
        VQPrintString("Enter PIN or 0 to restart: ");
        // VQgetline also leaves out its closing line break while echo is off, hence the one
        // printed afterwards. A break in between is covered by PromptLoop, which turns echo on
        // again.
        EchoOption = 0;
        VQgetline(0, reinterpret_cast<char *>(inpbuf));
        EchoOption = 1;
        VQPrintString("\r\n");
        if (inpbuf[0] == 0) continue;
        uSec(3000000);
        uint32_t value = 0;
        // Stops at the first non-digit. The limit is tested before each multiplication, so the
        // value stays below 1000000000 and cannot overflow. Input that does not start with a digit
        // gives 0 and restarts.
        for (unsigned char *q = inpbuf; IsDigit(*q) && value < 100000000u; q++) value = value * 10 + (*q - '0');
        if (value == 0) SoftReset();
        if (value == Option.PIN) IgnorePIN = 1;
    }
    _excep_code = 0;
}

[[noreturn]] void PromptLoop(void) {
    for (;;) {
        // This must be cleared before any input is read, since getConsole would otherwise jump
        // back to main at once, over and over.
        if (VQAbort) {
            SerialConsolePutC('\r');
            VQAbort = 0;
        }
        // The last command may have ended by a jump from anywhere, so the state it could have left
        // behind is set afresh on each pass.
        BreakKey = 3;
        EchoOption = 1;
        ErrNextSet = false;
        LocalIndex = 0;
        ClearTempMemory();
        CurrentLinePtr = nullptr;
        if (VQCharPos > 1) VQPrintString("\r\n");
        ConsoleLock();
        _excep_code = 0;
        PrepareProgram(0);
        if (!ErrorInPrompt && SubroutineExists("VQ.PROMPT")) {
            ErrorInPrompt = 1;
            // A restart from inside it (CPU RESTART, OPTION RESET) comes back to the plain
            // prompt first, as an error in it does: else no key could ever get in.
            _excep_cause = 7;
            CallSubroutine("VQ.PROMPT");
            _excep_cause = 0;
        } else {
            VQPrintString("> ");
        }
        ErrorInPrompt = 0;
        VQgetline(0, reinterpret_cast<char *>(inpbuf));
        if (inpbuf[0] == 0) continue;
        ForgetTypedLine(tknbuf, tknbuf + sizeof tknbuf);
        tokenise(1);
        // A typed line that tokenises to a numbered one has its first three bytes blanked, so that
        // it runs as a direct statement.
        if (tknbuf[0] == LINE_START) tknbuf[0] = tknbuf[1] = tknbuf[2] = ' ';
        ExecuteProgram(tknbuf);
    }
}

}  // namespace

void SoftReset(void) { NVIC_SystemReset(); }

// ---- Power-on ---------------------------------------------------------------------------------

void PowerOnSequence(void) {
    RAMBase = reinterpret_cast<unsigned char *>(BoardPointerTo(SRAM1_BASE));
    RAMEND = reinterpret_cast<unsigned char *>(BoardPointerTo(SRAM1_BASE + 0x18000));
    uint32_t device = DBGMCU->IDCODE & 0xFFFu;
    uint32_t package = *static_cast<volatile uint32_t *>(BoardPointerTo(PACKAGE_BASE));
    SelectPinTable(device == 0x415 || device == 0x461 || package == 0xFFFF0000u);
    DeviceId = device;
    PeripheralBusSpeed = 48000000;
    CPUspeed = 48;
    // This device has 256 KB from the same base, against the 96 KB assumed above.
    if (device == 0x461) RAMEND = reinterpret_cast<unsigned char *>(BoardPointerTo(SRAM1_BASE + 0x40000));

    if (HAL_Init() != HAL_OK) BoardHalt("HAL set-up failed");
    HAL_FLASH_Unlock();
    // Writing a one clears the flag; a leftover error flag would make later HAL flash operations
    // fail.
    FLASH->SR = FLASH_SR_OPTVERR;
    SystemClock_Config();

    ProgFlash = reinterpret_cast<unsigned char *>(BoardPointerTo(PROG_FLASH_ADDR));
    LoadOptions();
    // Tested ahead of the soundness check because the remedy differs: here all of the flash is
    // reset, and the old restart code is dropped with it.
    if (Option.Baudrate == 0) {
        ResetAllFlash();
        _excep_code = 0;
    } else if (!OptionsAreSound()) {
        // A damaged record (a power cut while it was being written leaves it erased):
        // the defaults again, keeping the program and the saved variables.
        ResetAllOptions();
        SaveOptions();
    }
    RepairProgramArea();
    uint32_t frameBuffer = SavedMemoryBufferSize();
    // The frame buffer takes the bottom of RAM; what lies between RAMBase and RAMEND is left for
    // the interpreter.
    RAMBase = reinterpret_cast<unsigned char *>(BoardPointerTo(SRAM1_BASE + frameBuffer));
    Option.ProgFlashLimit = PROG_FLASH_SIZE;

    // With these registers at zero, peripherals lose their bus clock while the core sleeps, so a
    // wait that depends on one must keep the core awake.
    RCC->AHB1SMENR = 0;
    RCC->AHB2SMENR = 0;
    RCC->AHB3SMENR = 0;
    RCC->APB1SMENR1 = 0;
    RCC->APB1SMENR2 = 0;
    RCC->APB2SMENR = 0;
    __HAL_RCC_GPIOA_CLK_ENABLE();
    __HAL_RCC_GPIOB_CLK_ENABLE();
    __HAL_RCC_GPIOC_CLK_ENABLE();
    __HAL_RCC_GPIOH_CLK_ENABLE();
    if (device == 0x415 || device == 0x461) __HAL_RCC_GPIOD_CLK_ENABLE();

    initConsole(38400);
    InitRTC();
    InitTim2();
    initExtIO();
    initConsole(Option.Baudrate);

    InitBasic();
    InitHeap();
    BasicRunning = 1;
    ErrorInPrompt = 0;

    if (_excep_code != 9996 && _excep_code != 9998 && _excep_code != 9999 && !Option.Autorun) {
        VQPrintString(kBanner);
        VQPrintString("\r\n\r\n");
    }
    // The code survived the reset. WatchdogSet keeps the fact for later, as the prompt loop clears
    // _excep_code.
    if (_excep_code == 9998) {
        WatchdogSet = 1;
        VQPrintString("\r\n\nWatchdog timeout\r\n");
    }

    // The counter has to run before the first uSec or shortpause, which would otherwise wait on a
    // value that stands still.
    HAL_TIM_Base_Start(&htim2);
    InitFlash();
    InitDisplaySPI();
    InitDisplayI2C();
    InitTouch();
    HAL_UART_Receive_IT(&huart2, RxBuffer, 1);
}

int main(void) {
    PowerOnSequence();
    // Read before the start-up code below overwrites _excep_cause with 6.
    if (_excep_cause == 7) ErrorInPrompt = 1;  // restarted by the prompt subroutine
    // Errors and breaks come back here with a non-zero value. The jump target stays valid because
    // main never returns.
    if (setjmp(mark) == 0) {
        // A 6 found here means the board restarted while VQ.STARTUP was running. Start-up and
        // autorun are then skipped once, so a routine that restarts the board cannot lock the user
        // out.
        if (_excep_cause != 6) {
            ClearProgram();
            PrepareProgram(1);
            _excep_cause = 6;
            if (SubroutineExists("VQ.STARTUP")) CallSubroutine("VQ.STARTUP");
            _excep_cause = 0;
            if (Option.Autorun && *ProgFlash == LINE_START && _excep_code != 9996) {
                // If reception is already armed, HAL answers HAL_BUSY and nothing changes.
                HAL_UART_Receive_IT(&huart2, RxBuffer, 1);
                ExecuteProgram(ProgFlash);
            }
        }
    } else {
        // Only a point in the stored program can be resumed: a line typed at the prompt
        // is gone once the next one is typed.
        bool inProgram = nextstmt >= ProgFlash && nextstmt < ProgFlash + PROG_FLASH_SIZE;
        ContinuePoint = inProgram ? nextstmt : nullptr;
        // Saved now because PromptLoop sets LocalIndex to 0 before the user can type CONTINUE.
        ContinueLevel = LocalIndex;
        ContinueDef = CurrentSubFunDef;
        std::memset(tknbuf, 0, sizeof(tknbuf));
    }
    // Also covers the paths that did not reach the reset above, so the next restart is not
    // mistaken for one from VQ.STARTUP.
    _excep_cause = 0;
    PromptLoop();
}
