// A generator of BASIC lines driven by the bytes of a fuzz input: every byte is a choice
// (which statement, how many arguments, which literal), so that libFuzzer's mutations of
// the bytes become mutations of programs. Statements, functions and operators come from
// the firmware's own keyword tables; arguments are expressions, literals at the edges of
// their ranges, sub-keywords, names and separators, right or (often) wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct Generated {
    bool asProgram = false;          // store the lines as a program and RUN it
    std::vector<std::string> lines;  // without line endings
};

Generated GenerateBasic(const uint8_t *data, size_t size);

}  // namespace fuzz
