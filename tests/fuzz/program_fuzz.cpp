// Fuzz target: arbitrary text stored as the program of a fresh board (as AUTOSAVE stores
// what is typed) and RUN. What follows a zero byte in the input is typed at the console
// afterwards, a line at a time, for the program's INPUT statements and the prompt.
#include <cstring>

#include "FuzzBoard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 8192) return -1;
    const auto *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    size_t textSize = nul ? static_cast<size_t>(nul - data) : size;
    fuzz::Session session;
    session.StoreProgram(std::string(reinterpret_cast<const char *>(data), textSize));
    if (nul) {
        for (const std::string &line : fuzz::SplitLines(nul + 1, size - textSize - 1))
            session.Type(line);
    }
    session.Run();
    return 0;
}
