// Fuzz target: arbitrary bytes typed at the prompt of a fresh board, a line at a time
// as a terminal sends them (control bytes, escape sequences and the break key included).
#include "FuzzBoard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return -1;
    fuzz::Session session;
    for (const std::string &line : fuzz::SplitLines(data, size)) session.Type(line);
    session.Run();
    return 0;
}
