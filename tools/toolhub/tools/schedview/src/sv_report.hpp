// schedview's interval report from a finished table set, and its channels.
#pragma once

#include "sv_tables.hpp"

#include <functional>
#include <string>

namespace schedview
{
// Where report lines go; row and column matter only on a screen.
class Sink
{
public:
    virtual ~Sink() = default;
    virtual void line(int row, int col, const std::string& text) = 0;
    virtual void refresh() {}
};

struct ReportOptions
{
    bool all = false, processes = false, idle = false, irq = false; // -a -b -i -p
    bool semicolon = false;                                         // -s
    int seconds = 0;                                                // -u
    int top = 0;                                                    // -L
    int names = 0;                                                  // -P count
    bool processSummary = false;
    int suppress = 0; // -l
    uint64_t ticksPerSecond = 1000000000ull;
    uint64_t nominal = 0; // -d seconds in ticks
    uint64_t startMs = 0; // interval start, monotonic milliseconds
    int cpus = 1;
};

// The process name cache of 256 entries in front of a look-up.
class Names
{
public:
    explicit Names(std::function<std::string(int)> lookup) : lookup_(std::move(lookup)) {}
    // with -P a cached name is empty (named once); with -PP always given
    std::string get(int pid, int level);

private:
    std::function<std::string(int)> lookup_;
    std::vector<std::pair<int, std::string>> cache_;
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The overrun list of ready-latency mode (then emptied).
void readyReport(Tables& t, const ReportOptions& o, Names& names, Sink& out);

void report(Set& s, const IrqMap& map, uint64_t length, const ReportOptions& o, Names& names, Sink& out);
} // namespace schedview
