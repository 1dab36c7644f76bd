#include "FuzzBoard.h"

#include <pthread.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Console.h"
#include "FirmwareImage.h"
#include "Flash.h"
#include "Mcu.h"
#include "Tarvik.h"
#include "VQ_Misc.h"
#include "W25Q.h"
#include "main.h"
#include "stm32l4xx_it.h"

int FirmwareMain(void);

namespace fuzz {

namespace {

// After the session the break key is sent; the board must then wait for input within
// kRecover, and answer the probe line typed at that point within kRecover again. A
// board still busy after a break gets another one every kBreakRetry (a person pressing
// Ctrl-C again); a wrong answer to the probe starts over, kAttempts times at most.
constexpr const char *kProbeLine = "PRINT 6*7\r";
constexpr const char *kProbeAnswer = " 42\r\n";
constexpr int kAttempts = 3;
// Probe lines per attempt: the INPUTs of a prompt subroutine may take the first ones,
// one line each (a line with fewer values than an INPUT asks for still ends it).
constexpr int kProbes = 16;
constexpr double kBreakRetry = 0.25;
constexpr double kRecover = 5.0;
constexpr uint64_t kMaxResets = 2000;
constexpr size_t kOutputKept = 1u << 18;
constexpr size_t kStackBytes = 64u << 20;  // the firmware's host stack; its budget is 8 MB

sim::Time Seconds(double s) {
    return static_cast<sim::Time>(s * static_cast<double>(sim::kSecond));
}

enum class Phase { kTyping, kBreak, kProbe, kDone };

class Harness : public sim::BoardHost {
public:
    Harness() {
        sim::SetStrict(false);  // an unmodelled register is the board's limit, not a fault
        image_.Capture("libtarvik_firmware");
        sim::TheMcu().PowerOn("");  // maps the memories once; the flash lives in memory
        // A board from the factory formats its flash at the first power-on, which takes
        // seconds of erasing; every session starts from the flash as that left it.
        uint8_t *flash = sim::TheMcu().memory.Flash();
        sim::FillFreshFlash(flash);
        Prepare();
        Run();
        fresh_.assign(flash, flash + sim::Memory::kFlashSize);
    }

    void Prepare() {
        lines_.clear();
        program_.clear();
        programPending_ = false;
        bounds = Bounds();
        if (!fresh_.empty()) {
            std::memcpy(sim::TheMcu().memory.Flash(), fresh_.data(), fresh_.size());
        }
    }

    void StoreProgram(const std::string &text) {
        // As AUTOSAVE keeps typed text: bit 7 cleared, printable bytes, CR, LF and TAB.
        program_.clear();
        for (char ch : text) {
            unsigned char c = static_cast<unsigned char>(ch) & 0x7F;
            if ((c >= ' ' && c <= '~') || c == '\r' || c == '\n' || c == '\t') {
                program_.push_back(c);
            }
        }
        program_.push_back(0);
        programPending_ = true;
    }

    void Type(const std::string &line) { lines_.push_back(line); }

    uint8_t *SpiFlash() {
        if (!chip_) {
            std::string error;
            chip_ = sim::AttachW25Q(sim::TheMcu(), sim::W25QWiring(), "", &error);
            if (!chip_ || chip_->Capacity() != Session::kSpiFlashSize) {
                std::fprintf(stderr, "fuzz: no SPI flash chip: %s\n", error.c_str());
                std::abort();
            }
        }
        // The model shows its array read-only; here it is the contents set before power-on.
        return const_cast<uint8_t *>(chip_->Image());
    }

    void Run() {
        sim::Mcu &mcu = sim::TheMcu();
        mcu.sched.Clear();
        BoardClock.now = 0;
        BoardClock.deadline = sim::kNever;
        mcu.memory.PowerOnFill();
        mcu.rng.Seed(mcu.profile.rngSeed);
        image_.Restore();
        image_.FillNoInit(0xA5);
        mcu.ResetChip();
        if (chip_) chip_->PowerCycle();
        InstallVectors();
        console_ = std::make_unique<host::Console>(mcu.usart2);
        console_->onOutput = [this](uint8_t b) { Output(b); };
        console_->onTyped = [this](sim::Time at) { LineTyped(at); };
        mcu.host = this;
        output_.clear();
        next_ = 0;
        typed_ = 0;
        resets_ = 0;
        attempts_ = 0;
        Enter(Phase::kTyping);
        started_ = false;

        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kStackBytes);
        pthread_t thread;
        if (pthread_create(&thread, &attr, BoardThread, this) != 0) {
            std::fprintf(stderr, "fuzz: cannot start the board thread\n");
            std::abort();
        }
        pthread_attr_destroy(&attr);
        pthread_join(thread, nullptr);

        if (Echo()) ShowSession(stderr);
        // What the session allocated goes now, so that every input ends as it began.
        mcu.sched.Clear();
        console_.reset();
    }

    const std::string &Output() const { return output_; }

    Bounds bounds;

    // ---- The board's host --------------------------------------------------------------

    void Idle(int reason) override {
        sim::Mcu &mcu = sim::TheMcu();
        if (reason == BOARD_WAIT_INPUT && !console_->Typing()) {
            waitedForInput_ = sim::Now();
            if (console_->OutputDrained()) AtInput();
        }
        if (mcu.sched.NextTime() == sim::kNever) {
            Fail("the board waits for an event that can never come");
        }
        mcu.AdvanceToNextEvent();
    }

    [[noreturn]] void Restart() override {
        if (++resets_ > kMaxResets) Fail("the board keeps resetting itself");
        longjmp(resetPoint_, 1);
    }

    [[noreturn]] void Halted(const char *cause) override {
        char text[160];
        std::snprintf(text, sizeof text, "the firmware halted: %s", cause);
        Fail(text);
    }

private:
    static void InstallVectors() {
        sim::Nvic &nvic = sim::TheMcu().nvic;
        nvic.SetVector(SysTick_IRQn, SysTick_Handler);
        nvic.SetVector(USART2_IRQn, USART2_IRQHandler);
        nvic.SetVector(RTC_WKUP_IRQn, RTC_WKUP_IRQHandler);
    }

    static void *BoardThread(void *arg) {
        auto *h = static_cast<Harness *>(arg);
        sim::SetStackTop(__builtin_frame_address(0));
        if (setjmp(h->done_) != 0) return nullptr;
        if (setjmp(h->resetPoint_) != 0) {
            // A processor reset: the firmware starts again in place, as on the chip.
            h->image_.Restore();
            sim::TheMcu().ResetChip();
            InstallVectors();
        }
        FirmwareMain();
        return nullptr;
    }

    void Output(uint8_t b) {
        if (output_.size() >= kOutputKept) output_.erase(0, kOutputKept / 2);
        output_ += static_cast<char>(b);
        // The answer counts even when the board goes on to something that keeps it busy
        // (a VQ.PROMPT subroutine that never returns gives one command per break).
        if (phase_ == Phase::kProbe && EndsWith(kProbeAnswer)) Finish();
    }

    void Enter(Phase phase) {
        phase_ = phase;
        epoch_++;
        phaseStart_ = sim::Now();
    }

    // The board waits for a key with nothing typed ahead and all its output sent.
    void AtInput() {
        switch (phase_) {
            case Phase::kTyping:
                if (!started_) {
                    // The session's time starts at the first prompt, once the program (whose
                    // storing erases the program area, seconds of virtual time) is in.
                    started_ = true;
                    if (programPending_) StoreNow();
                    uint64_t epoch = epoch_;
                    sim::TheMcu().sched.After(Seconds(bounds.session), [this, epoch](sim::Time) {
                        if (epoch_ == epoch) StartBreak();
                    });
                }
                if (programPending_) {
                    programPending_ = false;
                    TypeLine("RUN\r");
                } else if (next_ < lines_.size()) {
                    TypeLine(lines_[next_++]);
                } else {
                    StartBreak();
                }
                break;
            case Phase::kBreak:
                if (VQAbort) break;  // the break is still on its way to the prompt
                if (Option.PIN != 0 && !IgnorePIN) {
                    // A locked console: its own prompt is the answer, if the PIN can be typed
                    // at it (OPTION PIN takes up to eight digits).
                    if (Option.PIN > 99999999u) {
                        Fail("the console is locked with a PIN that cannot be entered");
                    }
                    if (EndsWith("Enter PIN or 0 to restart: ") ||
                        EndsWith("press enter to restart: "))
                        Finish();
                    NextAttempt();
                    break;
                }
                Enter(Phase::kProbe);
                probes_ = 1;
                console_->Type(kProbeLine);
                Expire();
                break;
            case Phase::kProbe:
                // Waiting for input again without the answer: the probe may have gone to an
                // INPUT (of a VQ.PROMPT subroutine, say) before the prompt's own line input.
                if (probes_++ < kProbes) {
                    console_->Type(kProbeLine);
                    break;
                }
                NextAttempt();
                break;
            case Phase::kDone: break;
        }
    }

    // Stores the program as AUTOSAVE does once the text is in; an error in it is
    // reported on the console and ends the storing, as it would there.
    void StoreNow() {
        jmp_buf prompt;
        std::memcpy(prompt, mark, sizeof prompt);
        if (setjmp(mark) == 0) {
            ClearProgram();
            SaveProgramToFlash(program_.data(), 0);
        }
        std::memcpy(mark, prompt, sizeof mark);
    }

    void TypeLine(const std::string &line) {
        typed_++;
        console_->Type(line);
    }

    // A line has gone out: a board still busy bound.busyLine later gets the next one.
    void LineTyped(sim::Time at) {
        if (phase_ != Phase::kTyping) return;
        uint64_t count = typed_;
        sim::TheMcu().sched.At(at + Seconds(bounds.busyLine), [this, count](sim::Time) {
            if (phase_ == Phase::kTyping && typed_ == count && !console_->Typing() &&
                next_ < lines_.size()) {
                TypeLine(lines_[next_++]);
            }
        });
    }

    void StartBreak() {
        Enter(Phase::kBreak);
        SendBreak();
    }

    // Virtual time for the console to carry n characters at its current rate: a slow
    // console stretches the waits, or the break keys would cut every prompt short.
    static sim::Time CharacterTime(int n) {
        uint32_t baud = huart2.Init.BaudRate ? huart2.Init.BaudRate : 38400;
        return static_cast<sim::Time>(n) * 10 * sim::kSecond / baud;
    }

    static sim::Time RecoverTime() { return Seconds(kRecover) + CharacterTime(300); }

    void SendBreak() {
        // A program that switched the break key off asked not to be stopped.
        if (BreakKey == 0) Finish();
        console_->Type(std::string(1, static_cast<char>(BreakKey)));
        uint64_t epoch = epoch_;
        sim::Time retry = std::max(Seconds(kBreakRetry), CharacterTime(100));
        lastBreakCheck_ = sim::Now();
        sim::TheMcu().sched.After(retry, [this, epoch](sim::Time) { BreakAgain(epoch); });
    }

    // Another break key for a board still busy since the last one. One that has waited for
    // input since is only finishing its output: a person waits for that too.
    void BreakAgain(uint64_t epoch) {
        if (epoch_ != epoch) return;
        if (sim::Now() - phaseStart_ > RecoverTime()) {
            Fail("the break key does not bring the prompt back");
        }
        if (waitedForInput_ > lastBreakCheck_) {
            lastBreakCheck_ = sim::Now();
            sim::TheMcu().sched.After(Seconds(kBreakRetry),
                                      [this, epoch](sim::Time) { BreakAgain(epoch); });
            return;
        }
        SendBreak();
    }

    // The board must have answered before kRecover, or the attempt counts as failed.
    // (Events capture no more than fits in a std::function without an allocation: the
    // session may end by a jump out of one.)
    void Expire() {
        uint64_t epoch = epoch_;
        sim::TheMcu().sched.After(RecoverTime(), [this, epoch](sim::Time) {
            if (epoch_ == epoch) NextAttempt();
        });
    }

    void NextAttempt() {
        if (++attempts_ >= kAttempts) Fail("the prompt does not answer after the break key");
        StartBreak();
    }

    bool EndsWith(const char *text) const {
        size_t n = std::strlen(text);
        return output_.size() >= n && output_.compare(output_.size() - n, n, text) == 0;
    }

    [[noreturn]] void Finish() {
        phase_ = Phase::kDone;
        longjmp(done_, 1);
    }

    [[noreturn]] void Fail(const char *why) {
        std::fflush(stdout);
        std::fprintf(stderr, "\nfuzz: %s (virtual time %.3f s, console at %u baud)\n", why,
                     static_cast<double>(sim::Now()) / static_cast<double>(sim::kSecond),
                     static_cast<unsigned>(huart2.Init.BaudRate));
        ShowSession(stderr);
        std::abort();
    }

    void ShowSession(std::FILE *to) const {
        if (programPending_ || !program_.empty()) {
            std::fprintf(to, "fuzz: stored program:\n%s\n",
                         reinterpret_cast<const char *>(program_.data()));
        }
        for (size_t i = 0; i < lines_.size(); i++) {
            std::fprintf(to, "fuzz: line %zu%s: %s\n", i + 1, i < next_ ? "" : " (not typed)",
                         Escaped(lines_[i]).c_str());
        }
        size_t from = output_.size() > 4000 ? output_.size() - 4000 : 0;
        std::fprintf(to, "fuzz: output%s:\n%s\n", from ? " (the end)" : "",
                     Escaped(output_.substr(from)).c_str());
    }

    host::FirmwareImage image_;
    std::unique_ptr<host::Console> console_;
    std::unique_ptr<sim::W25Q> chip_;  // on the bus from the first session that asked for it
    std::vector<std::string> lines_;
    std::vector<unsigned char> program_;
    bool programPending_ = false, started_ = false;
    std::vector<uint8_t> fresh_;
    std::string output_;
    size_t next_ = 0;
    uint64_t typed_ = 0, resets_ = 0, epoch_ = 0;
    int attempts_ = 0, probes_ = 0;
    Phase phase_ = Phase::kDone;
    sim::Time phaseStart_ = 0, waitedForInput_ = 0, lastBreakCheck_ = 0;
    jmp_buf done_, resetPoint_;
};

Harness &TheHarness() {
    static Harness *harness = new Harness;
    return *harness;
}

}  // namespace

Session::Session() {
    TheHarness().Prepare();
}
uint8_t *Session::Flash() {
    return sim::TheMcu().memory.Flash();
}
uint8_t *Session::SpiFlash() {
    return TheHarness().SpiFlash();
}
void Session::StoreProgram(const std::string &text) {
    TheHarness().StoreProgram(text);
}
void Session::Type(const std::string &line) {
    TheHarness().Type(line);
}
void Session::Run() {
    TheHarness().bounds = bounds;
    TheHarness().Run();
}
const std::string &Session::Output() const {
    return TheHarness().Output();
}

std::vector<std::string> SplitLines(const uint8_t *data, size_t size) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; i++) {
        char c = static_cast<char>(data[i]);
        line += c;
        if (c == '\r' && i + 1 < size && data[i + 1] == '\n') line += static_cast<char>(data[++i]);
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

bool Echo() {
    static const bool echo = [] {
        const char *e = std::getenv("TARVIK_FUZZ_ECHO");
        return e && *e && *e != '0';
    }();
    return echo;
}

std::string Escaped(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n\n";
        } else if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, c == '\\' ? "\\\\" : "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace fuzz
