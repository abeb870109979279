// Measurement from the kernel's per-thread scheduler statistics in /proc,
// for when single scheduling events are not available.
#pragma once

#include "sv_tables.hpp"

#include <map>
#include <string>

namespace schedview
{
struct Sample
{
    std::map<int, std::vector<std::pair<int, uint64_t>>> threads; // pid: (tid, run ns) in task order
    std::map<int, uint64_t> procSwitches;                         // pid: leader's switches
    std::map<std::pair<int, int>, uint64_t> threadSwitches;
    std::vector<uint64_t> idle, irq; // per CPU, ns
    std::map<uint32_t, uint64_t> irqCalls;

    // onlyPid >= 0 reads that process only
    void take(const std::string& procRoot, int onlyPid);
};

int cpuCount(const std::string& procRoot);
// the idle time of each CPU from "stat", ns
std::vector<uint64_t> idleClocks(const std::string& procRoot);

// Fills the set with the differences of two samples (ticks are ns).
void fill(Set& s, const Sample& a, const Sample& b, const IrqMap& map, int onlyPid);
} // namespace schedview
