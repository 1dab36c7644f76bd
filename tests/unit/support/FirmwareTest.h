// A fixture that runs the firmware on a fresh virtual board, at the point where the
// prompt would take over: the firmware's own start-up has run, the console is enabled
// and what the board prints is captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Mcu.h"

class FirmwareTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Tokenises a line as the prompt does (console flag set) or as a stored program line.
    std::string Tokenise(const std::string &text, int console = 1);
    // Types a line at the prompt's executor (tokenise, then run); returns what it printed.
    std::string Run(const std::string &line);
    // The message of the error a line raises when run, or "" when it raises none.
    std::string ErrorOf(const std::string &line);
    // Bytes arriving on the console's receive line, back to back at the line rate.
    void Type(const std::string &bytes);
    // Runs virtual time until everything printed has left the console.
    void Drain();
    // What the console printed since the last call.
    std::string Output();

    // Runs fn with the prompt's recovery point set; true when it returned normally,
    // false when an error or a break went back to the recovery point.
    static bool Guarded(void (*fn)(void *), void *arg);
};

// Bytes as C string escapes, for readable failure messages.
std::string Escaped(const std::string &bytes);
