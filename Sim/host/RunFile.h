// tarvik --run: stores a program file as LOAD would and runs it.
#pragma once

#include <string>

namespace host {

// Tokenises `text` into the program area, clears the run-time state and runs the program.
// Returns 0 when the program ran off its end or stopped at END, 1 when an error or the
// break key stopped it (after the error report). The prompt is not entered.
int StoreAndRun(const std::string &text);

}  // namespace host
