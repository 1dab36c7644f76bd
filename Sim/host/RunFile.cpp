#include "RunFile.h"

#include <csetjmp>
#include <cstring>
#include <vector>

#include "Flash.h"
#include "Tarvik.h"

namespace host {

namespace {

// The text as LOAD reads a file: bit 7 cleared, TAB a space, CR, LF and printable
// characters kept, every other byte dropped.
std::vector<unsigned char> Cleaned(const std::string &text) {
    std::vector<unsigned char> out;
    out.reserve(text.size() + 1);
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch) & 0x7F;
        if (c == '\t') c = ' ';
        if (c == '\r' || c == '\n' || (c >= 0x20 && c <= 0x7E)) out.push_back(c);
    }
    out.push_back(0);
    return out;
}

unsigned char *program;  // the cleaned text, alive while it is being stored

}  // namespace

namespace {

// Runs the stored program with the recovery point here instead of in the prompt loop:
// an error, the break key or END comes back to this frame, which owns nothing with a
// destructor. END comes back with 2.
int RunWithRecoveryHere() {
    int r = setjmp(mark);
    if (r != 0) return r == 2 ? 0 : 1;
    ClearProgram();
    SaveProgramToFlash(program, 0);
    ClearRuntime();
    PrepareProgram(1);
    CurrentLinePtr = nullptr;
    if (*ProgFlash == LINE_START) ExecuteProgram(ProgFlash);
    return 0;
}

}  // namespace

int StoreAndRun(const std::string &text) {
    static std::vector<unsigned char> cleaned;
    cleaned = Cleaned(text);
    program = cleaned.data();
    return RunWithRecoveryHere();
}

}  // namespace host
