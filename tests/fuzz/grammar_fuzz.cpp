// Fuzz target: BASIC lines made by the grammar generator from the input's bytes, typed
// at the prompt of a fresh board or stored as its program and RUN (the first byte says
// which).
#include "FuzzBoard.h"
#include "Grammar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 2048) return -1;
    fuzz::Generated g = fuzz::GenerateBasic(data, size);
    fuzz::Session session;
    if (g.asProgram) {
        std::string text;
        for (const std::string &line : g.lines) text += line + "\r\n";
        session.StoreProgram(text);
    } else {
        for (const std::string &line : g.lines) session.Type(line + "\r");
    }
    session.Run();
    return 0;
}
