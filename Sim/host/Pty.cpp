/*
 * Offers the board's console as a pseudo-terminal that another program can open like a serial
 * port. After a successful Open, Write queues output and sends what the kernel takes, and Read
 * waits for input and retries the queue. Stop signals only set a flag for the main program to
 * poll.
 */
#include "Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

// Board output kept for a PC side that is slow to read; more than this is dropped.
constexpr size_t kPendingLimit = 1u << 20;

volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int) {
    stopRequested = 1;
}

// Uses errno as it stands, so it belongs straight after the failing call.
std::string Reason(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

Pty::~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

bool Pty::Open(std::string *error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        *error = Reason("cannot create a pseudo-terminal");
        return false;
    }
    const char *name = ptsname(master_);
    if (!name) {
        *error = Reason("cannot name the pseudo-terminal");
        return false;
    }
    path_ = name;
    // Held open although nothing here reads it: with no slave open, the master would report a
    // hang-up whenever the PC side closes.
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        *error = Reason(("cannot open " + path_).c_str());
        return false;
    }
    // Raw: no echo, no line editing, no CR or LF translation, every byte as it is.
    struct termios t;
    if (tcgetattr(slave_, &t) != 0) {
        *error = Reason("cannot read the pseudo-terminal's settings");
        return false;
    }
    cfmakeraw(&t);
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    if (tcsetattr(slave_, TCSANOW, &t) != 0) {
        *error = Reason("cannot make the pseudo-terminal raw");
        return false;
    }
    // Without O_NONBLOCK, a write to a full buffer would stop the simulation until the PC side
    // reads.
    int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        *error = Reason("cannot set up the pseudo-terminal");
        return false;
    }
    return true;
}

void Pty::Flush() {
    while (!pending_.empty()) {
        ssize_t n = write(master_, pending_.data(), pending_.size());
        if (n <= 0) return;  // the kernel's buffer is full (EAGAIN): later
        pending_.erase(0, static_cast<size_t>(n));
    }
}

void Pty::Write(uint8_t byte) {
    // At the limit the new byte is dropped and the older ones stay.
    if (pending_.size() < kPendingLimit) pending_ += static_cast<char>(byte);
    Flush();
}

bool Pty::Read(int ms, std::string *bytes) {
    Flush();
    // POLLOUT is asked for only while output waits; otherwise a writable master would end each
    // poll at once.
    struct pollfd p = {master_, static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0};
    if (poll(&p, 1, ms) <= 0) return false;
    if (p.revents & POLLOUT) Flush();
    // False can therefore come before ms is over.
    if (!(p.revents & POLLIN)) return false;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    bytes->append(buf, static_cast<size_t>(n));
    return true;
}

void CatchStopSignals() {
    // A signal also interrupts poll, so a waiting Read returns false early and the caller can
    // check StopRequested.
    struct sigaction sa = {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

bool StopRequested() {
    return stopRequested != 0;
}

}  // namespace host
