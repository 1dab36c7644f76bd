/*
 * Works out the level and voltage of a package pin from the drives attached to it, and tells
 * listeners when the level changes. A change enters through Net::Set, which stores the drive and
 * calls Resolve; that evaluates the slots, reports a new conflict to the shared ViolationLog and
 * then calls the listeners. A Source feeds a net from the scheduler, one event per edge of its
 * square wave. The pad table links pin numbers to port bits and supplies the net names.
 */
#include "Net.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Mcu.h"

namespace sim {

namespace {

// What a set of drives gives the pin.
struct Resolution {
    bool level = true;
    double volts = 0;
    bool floating = false;
    const char *fight = nullptr;  // what is fighting, when strong drivers disagree
};

// Counts the strong drives and sums the pulls as conductances, then picks the winner in order of
// strength. Unused slots are skipped.
template <typename Slots>
Resolution Evaluate(const Slots &slots, double vdd, bool floatHigh) {
    int highs = 0, lows = 0, sources = 0;
    double sourceVolts = 0, up = 0, down = 0;
    bool sourcesDiffer = false;
    for (const auto &s : slots) {
        if (!s.used) continue;
        const Drive &d = s.drive;
        switch (d.kind) {
            case Drive::kNone: break;
            case Drive::kHigh: highs++; break;
            case Drive::kLow:
            case Drive::kOpenDrainLow: lows++; break;
            case Drive::kPullUp: up += 1 / d.value; break;
            case Drive::kPullDown: down += 1 / d.value; break;
            case Drive::kVolts:
                // Voltages are compared with the first source found; the tolerance keeps rounding
                // from counting as a conflict.
                if (sources && std::fabs(d.value - sourceVolts) > 1e-9) sourcesDiffer = true;
                if (!sources) sourceVolts = d.value;
                sources++;
                break;
        }
    }
    Resolution r;
    // A conflict is noted apart from the result: high against low is a fight, yet the net still
    // reads low at 0 V. Pulls never cause one.
    if (highs && lows) {
        r.fight = "a high drive against a low drive";
    } else if (sources && (highs || lows)) {
        r.fight = "a voltage source against a digital output";
    } else if (sourcesDiffer) {
        r.fight = "two voltage sources at different voltages";
    }
    if (lows) {
        r.level = false;
        r.volts = 0;
    } else if (highs) {
        r.level = true;
        r.volts = vdd;
    } else if (sources) {
        r.volts = sourceVolts;
        r.level = sourceVolts > vdd / 2;
    } else if (up + down > 0) {
        // With 4.7 kOhm up and 40 kOhm down at 3.3 V this gives 3.3 * 40 / 44.7, about 2.95 V,
        // which is above 1.65 V and reads high.
        r.volts = vdd * up / (up + down);
        r.level = r.volts > vdd / 2;
    } else {
        r.floating = true;
        r.level = floatHigh;
        r.volts = floatHigh ? vdd : 0;
    }
    return r;
}

}  // namespace

int Net::AddDriver(std::string who) {
    // A freed slot is reused in place, so the indices held by other drivers stay valid.
    for (size_t i = 0; i < drivers_.size(); i++) {
        if (!drivers_[i].used) {
            drivers_[i] = {std::move(who), Drive::None(), true};
            return static_cast<int>(i);
        }
    }
    drivers_.push_back({std::move(who), Drive::None(), true});
    return static_cast<int>(drivers_.size()) - 1;
}

void Net::RemoveDriver(int slot, Time at) {
    // Released through Set, so the net resolves without this drive and listeners hear any change
    // before the slot is freed.
    Set(slot, Drive::None(), at);
    drivers_[slot].used = false;
}

void Net::Set(int slot, Drive drive, Time at) {
    // Repeating the same drive costs nothing: no resolve, no report, no listener call.
    if (drivers_[slot].drive == drive) return;
    drivers_[slot].drive = drive;
    Resolve(at);
}

int Net::Listen(Listener listener) {
    listeners_.push_back(std::move(listener));
    return static_cast<int>(listeners_.size()) - 1;
}

void Net::Unlisten(int id) {
    // Emptied rather than erased, so the other ids keep their meaning; Resolve skips empty
    // entries.
    listeners_[id] = nullptr;
}

double Net::Volts() const {
    const Profile &p = TheMcu().profile;
    return Evaluate(drivers_, p.vdda, p.floatingReadsHigh).volts;
}

std::string Net::Describe() const {
    std::string text;
    for (const Slot &s : drivers_) {
        if (!s.used || s.drive.kind == Drive::kNone) continue;
        // Indexed by Drive::Kind, so the order must follow that enum.
        static const char *const kKinds[] = {"",        "high",      "low",  "open-drain low",
                                             "pull-up", "pull-down", "volts"};
        char part[96];
        if (s.drive.kind == Drive::kVolts) {
            std::snprintf(part, sizeof part, "%s %.3f V", s.who.c_str(), s.drive.value);
        } else {
            std::snprintf(part, sizeof part, "%s %s", s.who.c_str(), kKinds[s.drive.kind]);
        }
        text += text.empty() ? part : std::string(", ") + part;
    }
    return text;
}

void Net::Resolve(Time at) {
    const Profile &p = TheMcu().profile;
    Resolution r = Evaluate(drivers_, p.vdda, p.floatingReadsHigh);
    floating_ = r.floating;
    // Reported only on entering contention; a net that stays contended is not reported again until
    // it has been free of conflict.
    if (r.fight && !contended_) {
        Violations().Report(at, name_ + ": " + r.fight + " (" + Describe() + ")");
    }
    contended_ = r.fight != nullptr;
    // Listeners hear levels only: a source moving from 2.0 V to 3.0 V at a 3.3 V supply stays high
    // and calls nobody.
    if (r.level == level_) return;
    level_ = r.level;
    // A listener may attach or detach others while it runs: index, and copy the call.
    for (size_t i = 0; i < listeners_.size(); i++) {
        if (!listeners_[i]) continue;
        Listener call = listeners_[i];
        call(level_, at);
        if (level_ != r.level) return;  // a listener changed the net again: it reported that
    }
}

Nets::Nets() {
    for (int pin = 1; pin <= kPins; pin++) {
        int port, bit;
        char name[32];
        if (PackagePortBit(pin, &port, &bit)) {
            std::snprintf(name, sizeof name, "pin %d (P%c%d)", pin, "ABCDEFGH"[port], bit);
        } else {
            std::snprintf(name, sizeof name, "pin %d", pin);
        }
        nets_[pin].SetName(name);
    }
}

// ---- Sources -------------------------------------------------------------------------

Source::Source(Net &net, std::string who) : net_(net), slot_(net.AddDriver(std::move(who))) {}

Source::~Source() {
    // The pending edge captures this object, so it must be cancelled before the object goes away.
    TheMcu().sched.Cancel(event_);
    net_.RemoveDriver(slot_);
}

void Source::Set(Drive drive) {
    TheMcu().sched.Cancel(event_);
    event_ = 0;
    net_.Set(slot_, drive);
}

void Source::Square(double hz) {
    if (hz <= 0) {
        Set(Drive::None());
        return;
    }
    // Straight from the old drive to the first high half: no glitch in between.
    TheMcu().sched.Cancel(event_);
    half_ = static_cast<Time>(std::llround(static_cast<double>(kTimeHz) / (2 * hz)));
    // At very high frequencies the half-period rounds to 0, and successive edges would all fall at
    // start_ without time moving on.
    if (half_ == 0) half_ = 1;
    start_ = Now();
    Edge(0);
}

// Edge k of the wave is at start + k half-periods, so the wave never drifts.
void Source::Edge(uint64_t index) {
    net_.Set(slot_, index % 2 == 0 ? Drive::High() : Drive::Low(), start_ + index * half_);
    // Only the next edge is ever scheduled, so cancelling event_ stops the whole wave.
    event_ =
        TheMcu().sched.At(start_ + (index + 1) * half_, [this, index](Time) { Edge(index + 1); });
}

// ---- Violations ----------------------------------------------------------------------

ViolationLog &Violations() {
    static ViolationLog log;
    return log;
}

void ViolationLog::Report(Time at, const std::string &what) {
    // Recorded before anything else, so repeats and reports made while quiet are kept too.
    all_.push_back({at, what});
    if (TheMcu().profile.violationsFail) {
        std::fflush(stdout);
        std::fprintf(stderr, "\ntarvik: at %.6f s: %s\n",
                     static_cast<double>(at) / static_cast<double>(kSecond), what.c_str());
        std::exit(3);
    }
    // Leaves before warned_ is touched, so a message first seen while quiet can still be printed
    // later.
    if (quiet) return;
    // Matches the whole text, so the same pin with another set of drivers warns again. Clear()
    // does not empty this list.
    for (const std::string &w : warned_) {
        if (w == what) return;
    }
    warned_.push_back(what);
    std::fprintf(stderr, "\r\ntarvik: warning at %.6f s: %s\r\n",
                 static_cast<double>(at) / static_cast<double>(kSecond), what.c_str());
}

// ---- The package ---------------------------------------------------------------------

namespace {

// Port letter and bit of each pin of the LQFP64 package; 0 for supply, reset and BOOT0.
struct PadOf {
    char port;
    int8_t bit;
};
constexpr PadOf kPads[Nets::kPins + 1] = {
    {0, 0},   {0, 0},    {'C', 13}, {'C', 14}, {'C', 15}, {'H', 0},  {'H', 1},  {0, 0},
    {'C', 0}, {'C', 1},  {'C', 2},  {'C', 3},  {0, 0},    {0, 0},    {'A', 0},  {'A', 1},
    {'A', 2}, {'A', 3},  {0, 0},    {0, 0},    {'A', 4},  {'A', 5},  {'A', 6},  {'A', 7},
    {'C', 4}, {'C', 5},  {'B', 0},  {'B', 1},  {'B', 2},  {'B', 10}, {'B', 11}, {0, 0},
    {0, 0},   {'B', 12}, {'B', 13}, {'B', 14}, {'B', 15}, {'C', 6},  {'C', 7},  {'C', 8},
    {'C', 9}, {'A', 8},  {'A', 9},  {'A', 10}, {'A', 11}, {'A', 12}, {'A', 13}, {0, 0},
    {0, 0},   {'A', 14}, {'A', 15}, {'C', 10}, {'C', 11}, {'C', 12}, {'D', 2},  {'B', 3},
    {'B', 4}, {'B', 5},  {'B', 6},  {'B', 7},  {0, 0},    {'B', 8},  {'B', 9},  {0, 0},
    {0, 0},
};
// Catches an entry added or dropped in the table, which would shift the pins after it.
static_assert(kPads[14].port == 'A' && kPads[14].bit == 0 && kPads[62].port == 'B' &&
              kPads[62].bit == 9);

}  // namespace

bool PackagePortBit(int pin, int *port, int *bit) {
    // On false the outputs are left untouched.
    if (pin < 1 || pin > Nets::kPins || kPads[pin].port == 0) return false;
    *port = kPads[pin].port - 'A';
    *bit = kPads[pin].bit;
    return true;
}

// The reverse lookup, by scanning the table: port 1, bit 9 matches {'B', 9} and gives pin 62.
int PackagePin(int port, int bit) {
    for (int pin = 1; pin <= Nets::kPins; pin++) {
        if (kPads[pin].port == 'A' + port && kPads[pin].bit == bit) return pin;
    }
    return 0;
}

}  // namespace sim
