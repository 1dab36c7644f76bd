// tarvik: the virtual Solvane L4 board. It runs the firmware on the virtual STM32L4 and
// connects the console to the user's terminal, to standard input and output, or to a
// session script. See Usage() for the options.
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Console.h"
#include "FirmwareImage.h"
#include "KeyMap.h"
#include "RunFile.h"
#include "Mcu.h"
#include "Pty.h"
#include "Script.h"
#include "Terminal.h"
#include "W25Q.h"
#include "Wiring.h"
#include "stm32l4xx_hal.h"
#include "stm32l4xx_it.h"

int FirmwareMain(void);

namespace host {

namespace {

// Printed by --help. The options and script verbs are written out by hand, so a change in
// ParseOptions() or ParseScript() needs the same change here.
const char *const kUsage = R"(Usage: tarvik [options]

Runs the virtual Solvane L4 board: the Tarvik firmware on a simulated STM32L4 with
its console, internal flash and clock. Type BASIC at the "> " prompt.

On a terminal, the keyboard is the console and the board runs in real time.
  Ctrl-C      reaches the board as the break key (it stops a running program)
  Ctrl-]      quits tarvik (the board's flash is kept in its board directory)
Keys that terminals send otherwise than a VT100 are turned into the VT100
sequences the board decodes (--raw-keys switches this off):
  Backspace  DEL (0x7F)                           -> BS (0x08)
  F1-F4      ESC O P .. ESC O S, ESC [ [ A .. D    -> ESC [ 11 ~ .. ESC [ 14 ~
  F5         ESC [ [ E                            -> ESC [ 15 ~
  Shift-F3   ESC [ 1;2 R, ESC O 2 R, ESC [ 13;2 ~  -> ESC [ 25 ~
  Home       ESC [ H, ESC O H, ESC [ 7 ~          -> ESC [ 1 ~
  End        ESC [ F, ESC O F, ESC [ 8 ~          -> ESC [ 4 ~
  cursor     ESC O A .. ESC O D                   -> ESC [ A .. ESC [ D
  Enter      ESC O M (the keypad's)               -> CR
  Shift, Alt and Ctrl on these keys are dropped: ESC [ 1;5 A -> ESC [ A.
  Other keys pass as they are. In EDIT, use the Delete key for Ctrl-].

Not on a terminal (a pipe or a file), standard input is typed at the console one
line at a time, as a person at the prompt would: each line once the board waits
for input with nothing left to read, or once it has been busy for one virtual
second. Output goes to standard output byte for byte. When the input is used up
and the board waits for input, tarvik exits with status 0.

Options:
  --board DIR      the board's persistent state (internal flash image flash.bin,
                   SPI flash image spiflash.bin);
                   created if missing. Default: $XDG_DATA_HOME/tarvik/board
                   (~/.local/share/tarvik/board). The optional file DIR/wiring
                   says what is wired to the pins (N is a physical pin 1-64),
                   one part per line, # starting a comment:
                     pullup pin=N [ohms=R]    a resistor to VDD (4700 ohms)
                     pulldown pin=N [ohms=R]  a resistor to ground
                     level pin=N high|low     pin N tied to VDD or to ground
                     volts pin=N V            a voltage source of V volts
                   The board has an 8 MiB SPI flash chip on the SPI2 bus with
                   its chip select on pin 50 (OPTION FLASH 50 starts its file
                   system); a line of the wiring replaces it:
                     w25q [spi=1|2|3] [cs=PIN] [size=4M|8M|16M] [identity=HEX]
                          [timing=typical|max|slow]
                     w25q none                no flash chip
  --script FILE    drive the console from a session script instead:
                     send TEXT    type TEXT (escapes \r \n \t \e \xNN \\)
                     wait MS      let MS virtual milliseconds pass
                     expect TEXT  run until the output since the last expect
                                  contains TEXT; exit 1 if it does not appear
                                  within 10 virtual seconds
                     pin N high|low   drive physical pin N (1-64) from
                                      outside, as a strong output would
                     pin N float      release it again
                     pin N volts V    hold it at V volts (an analog source)
                     pin N square HZ  a 50 % square wave of HZ hertz from
                                      now on, high half first; square 0
                                      stops it and releases the pin
                     expectpin N high|low  exit 1 unless pin N is at that
                                           level
                     expectpin N volts V   exit 1 unless pin N is within
                                           0.01 V of V volts
                     expectbytes TEXT  run until the output since the last
                                  expect holds as many bytes as TEXT; exit 1
                                  unless it begins with exactly TEXT
                     sendblock N TEXT  type an XMODEM block: SOH, N, 255-N,
                                  TEXT padded to 128 bytes with \x1A, and
                                  its checksum; N may be B*K (K copies of
                                  block B) or B..E (blocks B to E, numbered
                                  modulo 256), each with the same TEXT
                     sendbadsum N TEXT  the same with a wrong checksum
                     expectblock N TEXT  expectbytes of the XMODEM blocks N
                                  (as for sendblock) with TEXT padded with
                                  zero bytes
                     expectquiet MS  exit 1 if the board sends anything in
                                  the next MS virtual milliseconds
                     # ...        a comment
                   tarvik exits 0 at the end of the script.
  --run FILE       store the BASIC program in FILE (as LOAD does) and run it, with
                   the console on standard input and output as in a pipe; nothing
                   but the program's own output is printed. Exits 0 when the
                   program ends, 1 when it stops with an error (after the report).
  --console-pty    connect the console to a new pseudo-terminal instead of
                   this terminal, and print "console: PATH" on standard error.
                   Any terminal or XMODEM program on the PC can then use PATH
                   as the board's serial port (picocom PATH; sx FILE <PATH
                   >PATH). The board runs in real time until tarvik gets
                   SIGTERM or SIGINT (Ctrl-C here), which stop it cleanly.
  --raw-keys       on a terminal, pass the keys to the board as they come
  --max-time S     stop after S virtual seconds with exit status 124
  --help           this text

Exit status: 0 done, 1 a script expectation failed, 2 bad usage or board
directory, 3 the virtual board stopped (an unmodelled access or a halt),
124 the --max-time limit was reached.
)";

// kTerminal and kPty hold the board to the wall clock and turn strict mode off; kPipe and kScript
// run in virtual time as fast as the PC allows.
enum class Mode { kTerminal, kPipe, kScript, kPty };

struct Options {
    std::string board;
    std::string script;
    std::string run;       // a program file to run (--run)
    std::string program;   // its text
    // Virtual seconds; 0 means no limit.
    double maxTime = 0;
    bool rawKeys = false;  // terminal keys reach the board untranslated
    bool consolePty = false;
    Mode mode = Mode::kPipe;
};

// Set by BoardThread() and jumped to by Restart(), which must therefore run on the board's thread
// while BoardThread() is still active.
jmp_buf resetPoint;
FirmwareImage image;
Pty consolePty;  // the console's line with --console-pty

// The monotonic clock does not jump when the PC's date is set, so the difference between two calls
// is true elapsed time.
uint64_t WallNanos() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Standard input as lines typed at the console.
class LineSource {
public:
    // The next line, up to and including its CR or LF (a CR LF pair stays together);
    // false at the end of the input.
    bool Next(std::string *line) {
        line->clear();
        for (;;) {
            int c = Get();
            // A last line without a line end is still handed out; the call after it returns false.
            if (c < 0) return !line->empty();
            *line += static_cast<char>(c);
            if (c == '\n') return true;
            if (c == '\r') {
                // Peek() refills the buffer when the CR was its last byte, so the pair is not torn
                // apart there.
                if (Peek() == '\n') *line += static_cast<char>(Get());
                return true;
            }
        }
    }
    bool AtEnd() { return Peek() < 0; }

private:
    int Peek() {
        if (pos_ == len_ && !Fill()) return -1;
        // Through unsigned char, so that byte 0xFF comes back as 255 and not as the -1 that means
        // the end.
        return static_cast<unsigned char>(buf_[pos_]);
    }
    int Get() {
        int c = Peek();
        if (c >= 0) pos_++;
        return c;
    }
    // Called with the buffer used up, so nothing unread is overwritten. A read error counts as the
    // end, and eof_ keeps later calls from reading again.
    bool Fill() {
        if (eof_) return false;
        ssize_t n = read(STDIN_FILENO, buf_, sizeof buf_);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        return true;
    }
    char buf_[65536];
    size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
};

// Links the board to the PC side and to real time. Input enters through Idle() and Served(), which
// feed the console from the terminal, the pseudo-terminal or lines of standard input; what the
// board sends comes back through Output(). In the real-time modes wallStart_ and virtualStart_
// mark the same instant on the two clocks, and pacing compares the time elapsed since each.
class Runner : public sim::BoardHost {
public:
    Runner(const Options &options, Console &console) : options_(options), console_(console) {}

    // Runs on the main thread before the board's thread exists, so the callbacks and the clock
    // marks are in place for the firmware's first byte.
    void Begin() {
        console_.onOutput = [this](uint8_t b) { Output(b); };
        quiet_ = !options_.run.empty();  // only the program's own output is shown
        if (options_.mode == Mode::kPipe) {
            console_.onTyped = [this](sim::Time at) { LineTyped(at); };
        }
        wantsServed = RealTime();  // Served() only paces the board to the wall clock
        if (RealTime()) {
            wallStart_ = WallNanos();
            virtualStart_ = sim::Now();
        }
        if (options_.maxTime > 0) {
            auto limit = static_cast<sim::Time>(options_.maxTime * static_cast<double>(sim::kSecond));
            sim::TheMcu().sched.At(limit, [](sim::Time) {
                std::fflush(stdout);
                TerminalRestore();  // the message starts a line of the user's own terminal
                std::fprintf(stderr, "tarvik: stopped after the --max-time limit\n");
                std::exit(124);
            });
        }
        if (options_.mode == Mode::kScript) {
            // script_ is set before Start(), which runs the first directives at once; Output()
            // passes bytes on only when script_ is there. A malformed script exits here, before
            // the firmware has run.
            script_ = std::make_unique<Script>(ParseScript(options_.script), console_, options_.script);
            script_->Start();
        }
    }

    // Supplies input when the board waits for it, then moves virtual time on to the next event.
    // With --run the first wait for input starts the program and does not come back from
    // RunFileAtPrompt(). When the program itself waits for input, ranFile_ is already set, so it
    // gets lines of standard input as in a pipe.
    void Idle(int reason) override {
        sim::Mcu &mcu = sim::TheMcu();
        if (!options_.run.empty() && !ranFile_ && reason == BOARD_WAIT_INPUT && !console_.Typing()) {
            RunFileAtPrompt();
        }
        if (options_.mode == Mode::kPipe && reason == BOARD_WAIT_INPUT && !console_.Typing()) {
            // When the input is used up, output may still be on its way out; events go on until it
            // has drained, and a later call exits.
            if (!TypeNextLine() && console_.OutputDrained()) {
                std::fflush(stdout);
                std::exit(0);
            }
        }
        if (RealTime()) {
            WaitInRealTime(mcu.sched.NextTime());
        }
        mcu.AdvanceToNextEvent();
    }

    // Compares virtual and wall time since their common start, both in nanoseconds. At 50 ms
    // virtual against 45 ms on the wall it waits 5 ms in PollKeyboard(), where a key cuts the wait
    // short. At 300 ms virtual against 900 ms on the wall, wallStart_ moves 600 ms forward and the
    // two are level again. Between 2 ms ahead and 200 ms behind, the clocks are left alone.
    void Served() override {
        if (!RealTime()) return;
        // Hold virtual time back to the wall clock, and look at the keyboard now and then.
        uint64_t wall = WallNanos();
        if (wall - lastPoll_ > 2000000) {
            lastPoll_ = wall;
            PollKeyboard(0);
            std::fflush(stdout);
        }
        sim::Time ahead = sim::Now() - virtualStart_;
        uint64_t wallElapsed = wall - wallStart_;
        uint64_t vns = static_cast<uint64_t>(static_cast<double>(ahead) * 1e9 / static_cast<double>(sim::kTimeHz));
        if (vns > wallElapsed + 2000000) {
            std::fflush(stdout);
            PollKeyboard(static_cast<int>((vns - wallElapsed) / 1000000));
        } else if (wallElapsed > vns + 200000000) {
            // The host fell behind (a long computation): do not rush to catch up.
            wallStart_ = wall - vns;
        }
    }

    // Abandons the firmware's whole call stack and goes on in BoardThread(), where setjmp() then
    // returns 1.
    [[noreturn]] void Restart() override { longjmp(resetPoint, 1); }

    [[noreturn]] void Halted(const char *cause) override {
        std::fflush(stdout);
        std::fprintf(stderr, "\ntarvik: the firmware stopped: %s\n", cause);
        std::exit(3);
    }

private:
    // On a terminal or a pseudo-terminal the board keeps to the wall clock.
    bool RealTime() const { return options_.mode == Mode::kTerminal || options_.mode == Mode::kPty; }

    // --run: at the first prompt the program is stored and run, and tarvik ends with it.
    // What the board printed before (the banner, the prompt) is not shown.
    void RunFileAtPrompt() {
        // Set before the program runs, or the program's first wait for input would start it all
        // over again.
        ranFile_ = true;
        sim::Mcu &mcu = sim::TheMcu();
        // quiet_ is still on here, so the rest of the banner and prompt is swallowed before the
        // program's output is let through. The count of events bounds the wait should the console
        // never drain.
        for (int i = 0; i < 1000000 && !console_.OutputDrained(); i++) mcu.AdvanceToNextEvent();
        quiet_ = false;
        Finish(StoreAndRun(options_.program));
    }

    [[noreturn]] void Finish(int status) {
        // Let what the program printed reach the terminal.
        sim::Mcu &mcu = sim::TheMcu();
        for (int i = 0; i < 1000000 && !console_.OutputDrained(); i++) mcu.AdvanceToNextEvent();
        std::fflush(stdout);
        std::exit(status);
    }

    void Output(uint8_t b) {
        if (quiet_) return;
        if (options_.mode == Mode::kPty) {
            consolePty.Write(b);
            return;
        }
        std::fputc(b, stdout);
        if (script_) script_->Output(b);
    }

    bool TypeNextLine() {
        std::string line;
        if (!input_.Next(&line)) return false;
        // Counted before Type(), so that LineTyped() for this line reads the line's own number.
        linesTyped_++;
        console_.Type(line);
        return true;
    }

    // A line has gone out; if the board stays busy for a virtual second, type the next.
    void LineTyped(sim::Time at) {
        uint64_t count = linesTyped_;
        sim::TheMcu().sched.At(at + sim::kSecond, [this, count](sim::Time) {
            if (linesTyped_ == count && !console_.Typing()) TypeNextLine();
        });
    }

    void WaitInRealTime(sim::Time until) {
        uint64_t vns = static_cast<uint64_t>(static_cast<double>(until - virtualStart_) * 1e9 /
                                             static_cast<double>(sim::kTimeHz));
        uint64_t wall = WallNanos() - wallStart_;
        // The wait is rounded up: 1.2 ms to go becomes 2 ms, since 1 would bring the board to its
        // next event early.
        if (vns > wall) {
            std::fflush(stdout);
            // A key that arrives before `until` reaches the board at the wall-clock time it
            // came: virtual time moves there first, and the key's frames start from it.
            PollKeyboard(static_cast<int>((vns - wall + 999999) / 1000000), until);
        }
    }

    // Waits up to ms for keys and types them; true when some arrived. While the board idles
    // before `until`, virtual time first catches up with the wall clock.
    bool PollKeyboard(int ms, sim::Time until = 0) {
        if (options_.mode == Mode::kPty) return PollPty(ms, until);
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) return false;
        CatchUp(until);
        char buf[256];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) return false;
        std::string keys;
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] == 0x1D) Quit();  // Ctrl-]: leave the simulator
            keys += buf[i];
        }
        TypeKeys(keys);
        return true;
    }

    [[noreturn]] void Quit() {
        // The board's last output goes out while the terminal is still raw, since it carries its
        // own CR LF.
        std::fflush(stdout);
        TerminalRestore();
        std::fputs("\r\n", stdout);
        std::exit(0);
    }

    // Types keys from the terminal as the board's VT100 keys. A sequence that the read
    // cut short is completed from what follows within 10 ms; an ESC alone goes as it is.
    void TypeKeys(const std::string &keys) {
        if (options_.rawKeys) {
            console_.Type(keys);
            return;
        }
        std::string typed;
        keyMap_.Feed(keys, &typed);
        // A read may end inside a sequence: ESC [ 1 now and 1 ~ next for F1. Each round waits up
        // to 10 ms for more; if nothing comes, Flush() releases what was held back and the loop
        // ends.
        while (keyMap_.Pending()) {
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            char more[64];
            ssize_t n = 0;
            if (poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                n = read(STDIN_FILENO, more, sizeof more);
            }
            if (n <= 0) {
                keyMap_.Flush(&typed);
                break;
            }
            for (ssize_t i = 0; i < n; i++) {
                // These bytes did not pass PollKeyboard()'s check, so Ctrl-] is looked for again.
                if (more[i] == 0x1D) Quit();
            }
            keyMap_.Feed(std::string(more, static_cast<size_t>(n)), &typed);
        }
        console_.Type(typed);
    }

    // PollKeyboard for the pseudo-terminal; a stop signal ends the run here.
    bool PollPty(int ms, sim::Time until) {
        // Asked before and after the read: a signal may have come while the board was computing,
        // or during the wait itself.
        if (StopRequested()) std::exit(0);
        std::string bytes;
        bool got = consolePty.Read(ms, &bytes);
        if (StopRequested()) std::exit(0);
        if (!got) return false;
        CatchUp(until);
        console_.Type(bytes);
        return true;
    }

    // Input came while the board idles before `until`: virtual time first moves on to the
    // wall-clock time it came at.
    void CatchUp(sim::Time until) {
        // 0 comes from Served(), when the board is at work and its clock must not be moved from
        // outside.
        if (!until) return;
        sim::Time nowV =
            virtualStart_ + static_cast<sim::Time>(static_cast<double>(WallNanos() - wallStart_) *
                                                   static_cast<double>(sim::kTimeHz) / 1e9);
        // Strictly between now and the next event: the clock does not go backwards, and no event
        // due at `until` is jumped over. With the board idle from 5 to 10 ms, a key at 7 ms on the
        // wall sets it to 7 ms.
        if (nowV > sim::Now() && nowV < until) BoardClock.now = nowV;
    }

    const Options &options_;
    Console &console_;
    LineSource input_;
    KeyMap keyMap_;  // terminal keys to the board's
    std::unique_ptr<Script> script_;
    uint64_t linesTyped_ = 0;
    bool quiet_ = false;
    bool ranFile_ = false;
    uint64_t wallStart_ = 0, lastPoll_ = 0;
    sim::Time virtualStart_ = 0;
};

// Points the interrupts used here at the firmware's handlers. Main() does this for power-on, and
// BoardThread() again after each ResetChip().
void InstallVectors(sim::Nvic &nvic) {
    nvic.SetVector(SysTick_IRQn, SysTick_Handler);
    nvic.SetVector(USART2_IRQn, USART2_IRQHandler);
    nvic.SetVector(EXTI0_IRQn, EXTI0_IRQHandler);
    nvic.SetVector(EXTI1_IRQn, EXTI1_IRQHandler);
    nvic.SetVector(EXTI15_10_IRQn, EXTI15_10_IRQHandler);
    nvic.SetVector(RTC_WKUP_IRQn, RTC_WKUP_IRQHandler);
}

// The first pass goes straight to FirmwareMain(). A Restart() comes back through setjmp() with 1,
// and the image, the chip and the vectors are set up again before the firmware starts from the
// top; PowerOn() and the loading of the wiring are not repeated. This frame's address serves as
// the top of the stack because the firmware's own frames lie deeper.
void *BoardThread(void *) {
    sim::SetStackTop(__builtin_frame_address(0));
    if (setjmp(resetPoint) != 0) {
        image.Restore();
        sim::TheMcu().ResetChip();
        InstallVectors(sim::TheMcu().nvic);
    }
    FirmwareMain();
    return nullptr;
}

std::string DefaultBoardDir() {
    const char *xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    // An empty variable counts as unset. With HOME missing too, the directory is made below the
    // current one.
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char *home = std::getenv("HOME");
        base = std::string(home ? home : ".") + "/.local/share";
    }
    return base + "/tarvik/board";
}

void MakeDirs(const std::string &path) {
    // Creates each leading part in turn: a/b gives a, then a/b. Starting at 1 steps over a leading
    // slash, which would otherwise give an empty name.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                std::fprintf(stderr, "tarvik: cannot create the board directory %s: %s\n", part.c_str(),
                             std::strerror(errno));
                std::exit(2);
            }
        }
    }
}

[[noreturn]] void BadUsage(const char *what) {
    std::fprintf(stderr, "tarvik: %s\n(tarvik --help lists the options)\n", what);
    std::exit(2);
}

Options ParseOptions(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) BadUsage((a + " needs a value").c_str());
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--board") {
            o.board = value();
        } else if (a == "--script") {
            o.script = value();
        } else if (a == "--run") {
            o.run = value();
        } else if (a == "--raw-keys") {
            o.rawKeys = true;
        } else if (a == "--console-pty") {
            o.consolePty = true;
        } else if (a == "--max-time") {
            std::string v = value();
            char *end;
            o.maxTime = std::strtod(v.c_str(), &end);
            if (*end || o.maxTime <= 0) BadUsage("--max-time takes a number of seconds");
        } else {
            BadUsage(("unknown option " + a).c_str());
        }
    }
    if (o.board.empty()) o.board = DefaultBoardDir();
    if (!o.script.empty() && !o.run.empty()) BadUsage("--script and --run cannot be used together");
    if (o.consolePty && (!o.script.empty() || !o.run.empty())) {
        BadUsage("--console-pty cannot be used with --script or --run");
    }
    if (!o.run.empty()) {
        // The file is read whole here, so one that cannot be opened ends with status 2 before the
        // board directory is touched.
        std::FILE *f = std::fopen(o.run.c_str(), "rb");
        if (!f) BadUsage(("cannot read " + o.run).c_str());
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) o.program.append(buf, n);
        std::fclose(f);
    }
    // --run counts as a pipe even on a terminal, so the program's input comes as lines of standard
    // input. The checks above leave at most one of the first three conditions true.
    if (o.consolePty) o.mode = Mode::kPty;
    else if (!o.script.empty()) o.mode = Mode::kScript;
    else if (!o.run.empty()) o.mode = Mode::kPipe;
    else if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) o.mode = Mode::kTerminal;
    return o;
}

}  // namespace

// Sets the board up in order of need: its directory, the chip with its flash, the parts around it,
// the console, and last the thread that runs the firmware. The wiring, the console and the runner
// that mcu.host points to are locals of this function; they stay alive for the board's thread
// because this one waits in pthread_join().
int Main(int argc, char **argv) {
    Options options = ParseOptions(argc, argv);
    MakeDirs(options.board);
    sim::SetStrict(options.mode != Mode::kTerminal && options.mode != Mode::kPty);
    // Taken before the firmware has run, for Restore() to use after a reset. The fill below is
    // done once and not repeated on a reset.
    image.Capture("libtarvik_firmware");
    image.FillNoInit(0xA5);

    sim::Mcu &mcu = sim::TheMcu();
    mcu.PowerOn(options.board + "/flash.bin");
    std::string flashError;
    if (!sim::AttachBoardW25Q(mcu, options.board, &flashError)) {
        std::fprintf(stderr, "tarvik: %s\n", flashError.c_str());
        return 2;
    }
    sim::Wiring wiring;  // outside the chip: it stays through processor resets
    std::string wiringError;
    if (!wiring.Load(options.board + "/wiring", &wiringError)) {
        std::fprintf(stderr, "tarvik: %s\n", wiringError.c_str());
        return 2;
    }
    InstallVectors(mcu.nvic);
    Console console(mcu.usart2);
    Runner runner(options, console);
    mcu.host = &runner;
    // Only now, so that the errors above appear on a terminal in its normal mode.
    if (options.mode == Mode::kTerminal) TerminalRaw();
    if (options.mode == Mode::kPty) {
        std::string ptyError;
        if (!consolePty.Open(&ptyError)) {
            std::fprintf(stderr, "tarvik: %s\n", ptyError.c_str());
            return 2;
        }
        CatchStopSignals();
        std::fprintf(stderr, "console: %s\n", consolePty.Path().c_str());
    }
    runner.Begin();

    // The firmware runs on a thread of its own with a large stack; this thread waits.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 * 2^20 bytes, that is 256 MiB.
    pthread_attr_setstacksize(&attr, 256u << 20);
    pthread_t thread;
    if (pthread_create(&thread, &attr, BoardThread, nullptr) != 0) {
        std::fprintf(stderr, "tarvik: cannot start the board\n");
        return 2;
    }
    // Comes back only if FirmwareMain() returns; the other ways out call exit() while this thread
    // is still waiting.
    pthread_join(thread, nullptr);
    return 0;
}

}  // namespace host

int main(int argc, char **argv) { return host::Main(argc, argv); }
