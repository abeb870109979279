// The procwatch page: which threads started running last on each CPU and
// which interrupt vectors were entered and left last. The page lives in a
// shared-memory object of the node, so it outlives the writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace schedview
{
constexpr unsigned kPageBytes = 4096;
constexpr int kPageCpus = 4; // the rings are sized for at most four CPUs
constexpr const char* kPageName = "/schedview_procwatch";

// Bytes 0 to 2047: one ring per CPU of 2048 / n bytes with 8-byte records
// (pid, tid); its last 8 bytes hold the offset of the latest record, and
// the write offset wraps to 0 at ring size - 16. Bytes 2048 and 2112: the
// entry and exit rings, word 0 the offset of the latest vector, the words
// at 4 to 16 the last four vectors.
class ProcwatchPage
{
public:
    ProcwatchPage(unsigned char* page, int cpus);

    void thread(int cpu, int pid, int tid);
    void irqEntry(uint32_t vector) { irq(entry_, vector); }
    void irqExit(uint32_t vector) { irq(exit_, vector); }

    static unsigned ringBytes(int cpus) { return 2048u / unsigned(cpus); }
    // whether a record starts at off of a ring (the writer's wrap)
    static bool recordAt(unsigned off, unsigned ring) { return off + 16 < ring; }

private:
    struct IrqRing
    {
        unsigned base;
        unsigned next = 4;
    };
    void irq(IrqRing& r, uint32_t vector);

    unsigned char* page_;
    unsigned ring_;
    std::vector<unsigned> next_; // per CPU, written only by that CPU's events
    IrqRing entry_{2048}, exit_{2112};
    std::atomic_flag lock_ = ATOMIC_FLAG_INIT; // both interrupt rings
};

// The node's page object, created when missing (0600) and mapped shared;
// the content of an earlier writer is kept.
class SharedPage
{
public:
    SharedPage() = default;
    ~SharedPage();
    SharedPage(const SharedPage&) = delete;
    SharedPage& operator=(const SharedPage&) = delete;
    // false with the failing call and its error in *error
    bool open(std::string* error);
    unsigned char* data() const { return data_; }

private:
    unsigned char* data_ = nullptr;
};

// A saved page as the -D listing: "decode", then per CPU its records.
std::string decodePage(const unsigned char* page, int cpus);
} // namespace schedview
