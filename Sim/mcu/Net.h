// The board's signals. A Net is one physical pin of the LQFP64 package and everything
// wired to it. Each party attached to the pin (the MCU's output stage, its pull
// resistor, a device, a test's signal source) owns one driver slot and says what it
// drives there; the net resolves one level and one voltage from all of them:
//   - a low drive (push-pull or open-drain) wins;
//   - failing that, a push-pull high;
//   - failing that, an analog source, read against half the supply;
//   - failing that, the pulls, as a resistor divider;
//   - failing that, the pin floats and reads the board's floating level (high).
// Two strong drivers that disagree (high against low, or a voltage source against
// either) short the supply: that is recorded as a violation with its time.
// Listeners hear every change of the resolved level, with the time it happened.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Scheduler.h"
#include "Time.h"

namespace sim {

// The MCU's internal pull resistors are 40 kOhm nominal; a board's external pull is
// typically 4.7 kOhm.
constexpr double kInternalPullOhms = 40'000;
constexpr double kExternalPullOhms = 4'700;

struct Drive {
    enum Kind : uint8_t { kNone, kHigh, kLow, kOpenDrainLow, kPullUp, kPullDown, kVolts };
    Kind kind = kNone;
    double value = 0;  // volts for kVolts, ohms for the pulls

    static Drive None() { return {}; }
    static Drive High() { return {kHigh, 0}; }
    static Drive Low() { return {kLow, 0}; }
    static Drive OpenDrainLow() { return {kOpenDrainLow, 0}; }
    static Drive PullUp(double ohms = kInternalPullOhms) { return {kPullUp, ohms}; }
    static Drive PullDown(double ohms = kInternalPullOhms) { return {kPullDown, ohms}; }
    static Drive Volts(double volts) { return {kVolts, volts}; }
    bool operator==(const Drive &other) const = default;
};

class Net {
public:
    using Listener = std::function<void(bool level, Time at)>;

    Net() = default;
    Net(const Net &) = delete;
    Net &operator=(const Net &) = delete;

    // The name used in reports ("pin 14 (PA0)").
    void SetName(std::string name) { name_ = std::move(name); }
    const std::string &Name() const { return name_; }

    // A new driver slot, driving nothing yet; `who` names it in reports.
    int AddDriver(std::string who);
    void RemoveDriver(int slot, Time at = Now());
    void Set(int slot, Drive drive, Time at = Now());
    Drive DriveOf(int slot) const { return drivers_[slot].drive; }

    int Listen(Listener listener);
    void Unlisten(int id);

    bool Level() const { return level_; }
    double Volts() const;
    bool Floating() const { return floating_; }
    bool Contended() const { return contended_; }

private:
    struct Slot {
        std::string who;
        Drive drive;
        bool used = false;
    };
    void Resolve(Time at);
    std::string Describe() const;

    std::string name_;
    std::vector<Slot> drivers_;
    std::vector<Listener> listeners_;
    bool level_ = true;  // an undriven net floats, and floats high
    bool floating_ = true;
    bool contended_ = false;
};

// The 64 nets of the package, indexed by physical pin number (index 0 is unused).
class Nets {
public:
    static constexpr int kPins = 64;
    Nets();
    Net &operator[](int pin) { return nets_[pin]; }
    const Net &operator[](int pin) const { return nets_[pin]; }

private:
    Net nets_[kPins + 1];
};

// A driver from outside the chip on one net: a fixed level, a voltage, or a square
// wave in virtual time. Destroying it releases the pin.
class Source {
public:
    Source(Net &net, std::string who);
    ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    // A fixed drive (stops a square wave).
    void Set(Drive drive);
    // A 50 % square wave of hz from now on, starting with its high half; 0 stops it and
    // releases the pin.
    void Square(double hz);

private:
    void Edge(uint64_t index);
    Net &net_;
    int slot_;
    Time start_ = 0, half_ = 0;
    Scheduler::Handle event_ = 0;
};

// Board-level hazards (drivers fighting on a net, a read of a floating input, a device
// used against its timing), recorded with their time. Each distinct kind of report is
// also printed once on standard error, unless the log is quiet; with the profile's
// violationsFail switch a violation stops the run instead.
struct Violation {
    Time at;
    std::string what;
};

class ViolationLog {
public:
    void Report(Time at, const std::string &what);
    const std::vector<Violation> &All() const { return all_; }
    void Clear() { all_.clear(); }
    bool quiet = false;

private:
    std::vector<Violation> all_;
    std::vector<std::string> warned_;
};

ViolationLog &Violations();

// The physical pin (1..64) of a port bit in the LQFP64 package (port 0 = A, 1 = B, 2 = C,
// 3 = D, 4 = E, 7 = H), or 0 when that bit is not bonded to a pin.
int PackagePin(int port, int bit);
// The port and bit of a physical pin; false for the supply, reset and BOOT0 pins.
bool PackagePortBit(int pin, int *port, int *bit);

}  // namespace sim
