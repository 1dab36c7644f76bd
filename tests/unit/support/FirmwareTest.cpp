/*
 * Runs the firmware inside the test process on one shared simulated processor. SetUp resets that
 * processor, attaches a new console whose output bytes collect in a string, and runs the
 * firmware's start-up. Lines then travel through the global buffers inpbuf and tknbuf, first
 * tokenised and then executed, and errors jump back to the global mark. As all this state is
 * global, only one test can use it at a time.
 */
#include "FirmwareTest.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Console.h"
#include "Tarvik.h"
#include "main.h"
#include "stm32l4xx_it.h"

namespace {

class TestHost : public sim::BoardHost {
public:
    // Waiting jumps straight to the next scheduled event, so firmware delays pass in virtual time.
    void Idle(int) override { sim::TheMcu().AdvanceToNextEvent(); }
    [[noreturn]] void Restart() override {
        std::fprintf(stderr, "the firmware reset the processor during a unit test\n");
        std::abort();
    }
    [[noreturn]] void Halted(const char *cause) override {
        std::fprintf(stderr, "the firmware halted: %s\n", cause);
        std::abort();
    }
};

TestHost testHost;
host::Console *console;
std::string captured;

void RunTokens(void *) { ExecuteProgram(tknbuf); }
void TokeniseConsole(void *) { tokenise(1); }
void TokeniseStored(void *) { tokenise(0); }

}  // namespace

bool FirmwareTest::Guarded(void (*fn)(void *), void *arg) {
    // setjmp yields 0 when the mark is set and nonzero when an error jumps back, so fn must run
    // while this frame is still active.
    if (setjmp(mark) == 0) {
        fn(arg);
        return true;
    }
    return false;
}

void FirmwareTest::SetUp() {
    sim::Mcu &mcu = sim::TheMcu();
    mcu.host = &testHost;
    mcu.PowerOn("");  // maps the memories once; the flash image lives in memory
    // Events left by the previous test would otherwise fire in this one.
    mcu.sched.Clear();
    mcu.ResetChip();
    mcu.nvic.SetVector(SysTick_IRQn, SysTick_Handler);
    mcu.nvic.SetVector(USART2_IRQn, USART2_IRQHandler);
    mcu.nvic.SetVector(EXTI0_IRQn, EXTI0_IRQHandler);
    mcu.nvic.SetVector(EXTI1_IRQn, EXTI1_IRQHandler);
    mcu.nvic.SetVector(EXTI15_10_IRQn, EXTI15_10_IRQHandler);
    mcu.nvic.SetVector(RTC_WKUP_IRQn, RTC_WKUP_IRQHandler);
    delete console;
    console = new host::Console(mcu.usart2);
    captured.clear();
    console->onOutput = [](uint8_t b) { captured += static_cast<char>(b); };
    PowerOnSequence();
    // Start-up output has to finish before it is discarded, or its tail would appear in the first
    // Output().
    Drain();
    captured.clear();
}

void FirmwareTest::TearDown() { Drain(); }

void FirmwareTest::Drain() {
    sim::Mcu &mcu = sim::TheMcu();
    // The limit of 100000 events ends the loop even if the output never drains.
    for (int i = 0; i < 100000 && !console->OutputDrained(); i++) mcu.AdvanceToNextEvent();
}

std::string FirmwareTest::Output() {
    std::string out = captured;
    captured.clear();
    return out;
}

void FirmwareTest::Type(const std::string &bytes) { console->Type(bytes); }

std::string FirmwareTest::Tokenise(const std::string &text, int consoleFlag) {
    std::snprintf(reinterpret_cast<char *>(inpbuf), sizeof inpbuf, "%s", text.c_str());
    // The nonzero fill keeps zeros from an earlier line from passing for the end marker.
    std::memset(tknbuf, 0xEE, sizeof tknbuf);
    if (!Guarded(consoleFlag ? TokeniseConsole : TokeniseStored, nullptr)) return "<error: " + std::string(VQErrMsg) + ">";
    // Up to and including the three zero bytes that end the tokenised line.
    size_t n = 0;
    while (n + 2 < sizeof tknbuf && !(tknbuf[n] == 0 && tknbuf[n + 1] == 0 && tknbuf[n + 2] == 0)) n++;
    return std::string(reinterpret_cast<char *>(tknbuf), n + 3);
}

std::string FirmwareTest::Run(const std::string &line) {
    Tokenise(line);
    if (tknbuf[0] == LINE_START) tknbuf[0] = tknbuf[1] = tknbuf[2] = ' ';
    CurrentLinePtr = nullptr;
    // The result can be ignored because an error also shows in the printed text, where ErrorOf
    // looks for it.
    Guarded(RunTokens, nullptr);
    Drain();
    return Output();
}

std::string FirmwareTest::ErrorOf(const std::string &line) {
    std::string out = Run(line);
    size_t at = out.find("Error: ");
    if (at == std::string::npos) return "";
    size_t end = out.find("\r\n", at);
    // 7 is the length of "Error: "; with at = 2 and end = 20, the message is the 11 characters
    // from 9.
    return out.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

std::string Escaped(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}
