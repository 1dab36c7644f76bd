// The console on a pseudo-terminal (tarvik --console-pty): a terminal program or an
// XMODEM program on the PC opens the slave side, Path(), as it would a serial port, and
// talks to the board through it. The line is raw both ways. What the board sends while
// nobody reads waits in the kernel's buffer and, beyond a limit of our own, is lost, as
// on a serial line nobody listens to.
#pragma once

#include <cstdint>
#include <string>

namespace host {

class Pty {
public:
    Pty() = default;
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    ~Pty();

    // Creates the pseudo-terminal; false with the reason when it cannot.
    bool Open(std::string *error);
    const std::string &Path() const { return path_; }
    // Waits up to ms for bytes from the PC side and appends them to *bytes; false when
    // none came. What is queued for the PC goes out meanwhile.
    bool Read(int ms, std::string *bytes);
    // Queues a byte for the PC side and sends what the kernel takes now, never waiting.
    void Write(uint8_t byte);

private:
    void Flush();
    int master_ = -1;
    int slave_ = -1;  // held open so the line stays up (and raw) between the PC's programs
    std::string path_;
    std::string pending_;
};

// SIGTERM and SIGINT ask tarvik to stop; StopRequested() tells whether one has come.
void CatchStopSignals();
bool StopRequested();

}  // namespace host
