#ifndef RUNTIME_ZYPROCESSCONTEXTBLOCK_HPP
#define RUNTIME_ZYPROCESSCONTEXTBLOCK_HPP

// The shared block through which the processes of one multi-process
// application find each other: a header with one record (pid and channels)
// per process, and one transfer area per process. The root creates it; a
// child opens the descriptor it inherited. A single-process application
// holds the empty block, which answers none to every query.
#include <runtime/ZySystemConfig.hpp>
#include <runtime/ZyThreadInfo.hpp>

#include <cstdint>

struct SZyProcessInfo
{
    std::int32_t pid;
    std::int32_t controlChannel;
    std::int32_t activationChannel;
    std::int32_t allocationChannel;
    std::int32_t syncChannel;
    std::int32_t masterChannel;
    std::int32_t subChannel;
};

namespace ZyProcessControl
{
enum Command
{
    CMD_STOP = 0,
    CMD_CREATE_CHILD = 1,
    CMD_TERMINATE = 2,
    CMD_RESTART = 3,
    CMD_THREAD_INFO = 4,
    CMD_JOIN_SERVICE_THREADS = 7,
    CMD_JOIN_LOCAL_SENDER = 8,
    CMD_JOIN_LOCAL_RECEIVER = 9,
    CMD_CHILD_THREAD_INFO = 10,
    CMD_JOIN_TRACE = 11,
    CMD_JOIN_DSI_SENDER = 12,
    CMD_JOIN_DSI_RECEIVER = 13,
    CMD_JOIN_TCP_RECEIVER = 14
};
constexpr int CMD_ACTIVE = 11; // on an activation channel
constexpr unsigned short ALL_THREADS = 32767;

struct SZyControlMessage
{
    std::uint32_t command;
    std::uint32_t argument;
};

// One thread record on the control channels: 104 little-endian bytes, no
// pointer; the array form is a count word, 4 bytes, then the records.
constexpr unsigned int RECORD_SIZE = 104;
constexpr unsigned int ARRAY_HEAD = 8;
constexpr unsigned int NAME_SIZE = 68;
void writeThreadRecord(unsigned char* out, ZyOSTypes::SZyThreadInfo const& info);
// The process name stays null: the receiver sets it from its configuration.
void readThreadRecord(unsigned char const* in, ZyOSTypes::SZyThreadInfo& info);
// Bytes for an array of capacity in-memory records.
unsigned int arrayBytes(unsigned int capacity);
} // namespace ZyProcessControl

class CZyProcessContextBlock
{
public:
    static constexpr unsigned int RECORD_BYTES = 28;
    // The most processes a header may name.
    static constexpr unsigned int MAX_PROCESSES = 256;

    // Root: creates the block; an index outside 0 to count - 1 gives the
    // empty block.
    CZyProcessContextBlock(int processIndex, unsigned int processCount, unsigned int transferPages, int value);
    // Child: opens an inherited block; -1 gives the empty block.
    CZyProcessContextBlock(int processIndex, int descriptor);
    ~CZyProcessContextBlock();

    bool isValid() const { return mProcessIndex >= 0; }
    int getDescriptor() const { return mDescriptor; }
    int getProcessIndex() const { return mProcessIndex; }
    unsigned int getProcessCount() const { return mProcessCount; }
    unsigned int getHeaderSize() const { return mHeaderSize; }
    // Header fields, 0 for the empty block.
    std::uint32_t getFirstAreaOffset() const;
    int getRootIndex() const;

    SZyProcessInfo const* getProcessInfo(int index) const;
    // True when pid runs one of the application's processes.
    bool isApplicationProcess(int pid) const;
    void* getTransferArea() const { return getTransferArea(mProcessIndex); }
    void* getTransferArea(int index) const;
    unsigned int getTransferAreaSize() const { return mAreaSize; }

    bool createProcess(int index);
    bool signalProcessActive();
    // Root: one message on the process's activation channel; its pid for
    // command 11 from an application process, else -1. Always answered.
    int waitForProcess(int index);
    bool terminate(int exitCode);
    bool restart();
    int getThreadInfo(unsigned short contextId, int processIndex, ZyOSTypes::SZyThreadInfo& info,
                      ZySystemConfig::SZyProcessConfig const& config);
    int getThreadInfo(ZyOSTypes::SZyThreadInfoArray& array, unsigned int capacity,
                      ZySystemConfig::SZyProcessConfig const& config);
    void cleanUp();

    // One control exchange with a process's control channel: the reply
    // status, -1 when the process does not run or cannot be reached.
    int sendControl(int index, std::uint32_t command, std::uint32_t argument, void* reply, int replyBytes) const;

private:
    CZyProcessContextBlock(CZyProcessContextBlock const&) = delete;
    CZyProcessContextBlock& operator=(CZyProcessContextBlock const&) = delete;

    struct SArea
    {
        unsigned int size;
        void* address;
    };

    bool createSharedMemory(unsigned int size);
    bool mapAreas();
    bool createOwnChannels(SZyProcessInfo& record);
    // The writable record of a process through a temporary mapping.
    SZyProcessInfo* recordIn(void* header, int index) const;
    int sendTo(int pid, int channel, std::uint32_t command, std::uint32_t argument, void* reply, int replyBytes) const;

    int mDescriptor;
    int mProcessIndex;
    void const* mpHeader; // read-only
    SArea* mpAreas;
    unsigned int mProcessCount;
    unsigned int mHeaderSize;
    unsigned int mAreaSize;
    bool mIsRoot;
};

#endif
