#ifndef TRANSPORT_ZYDSICHILDFORWARDER_HPP
#define TRANSPORT_ZYDSICHILDFORWARDER_HPP

// The root process's path to the children of a multi-process application:
// a connect request for an interface of a child starts that child on first
// use, hands it the export table once and then forwards the request; the
// child's answer goes back to the client, which then talks to the child
// directly. One forwarder per block serves the channel, TCP and IPC root
// receivers, so a child is started and given the table only once.
#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSIMessage.hpp>

#include <cstdint>
#include <mutex>
#include <vector>

class CZyProcessContextBlock;
class CZyDSIIStream;
class CZyTraceScope;
class IZyOStream;

namespace ZyDSIExportTable
{
// Stream form: i32 count, then per entry the component address and the
// server party id as 8 raw bytes each, major and minor as u16, and the
// TCP-export and IPC-export flags as one byte each.
constexpr unsigned ENTRY_BYTES = 22u;

struct SEntry
{
    CZyComponentAddress componentAddress;
    SPartyID serverID;
    std::uint16_t major;
    std::uint16_t minor;
    bool tcpExport;
    bool ipcExport;
};

void write(IZyOStream& out, std::vector<CZyDSICommunicationData::sExportEntry> const& entries);
// False when the stream ended early or the count does not fit the message.
bool read(CZyDSIIStream const& in, std::vector<SEntry>& entries);
// Copies the party ids into the local entries with the same component
// address, TCP-export and IPC-export flags; the caller holds the export
// lock. Returns the number of entries updated.
unsigned apply(CZyDSICommunicationData& data, std::vector<SEntry> const& received);
} // namespace ZyDSIExportTable

class CZyDSIChildForwarder
{
public:
    enum EChildState
    {
        CHILD_NOT_ASKED = 0,
        CHILD_FAILED = -1,
        CHILD_STARTED = 1
    };

    // The forwarder of the block (one per block, for the process's life).
    static CZyDSIChildForwarder& of(CZyProcessContextBlock& block);

    // Starts the child if it was never asked for, then sends request (the
    // 40-byte header and the connect information) to the child's master
    // channel and takes answerSize bytes of answer. 0 on success; EINVAL
    // when the child could not be created or reached.
    int forward(int processIndex, _SZyDSIMessage const& header, void const* info, unsigned infoSize, void* answer,
                unsigned answerSize, CZyTraceScope const& trace);

    int getState(int processIndex);

    CZyDSIChildForwarder(CZyDSIChildForwarder const&) = delete;
    CZyDSIChildForwarder& operator=(CZyDSIChildForwarder const&) = delete;

private:
    explicit CZyDSIChildForwarder(CZyProcessContextBlock& block);
    void sendExportTable(int processIndex, std::vector<CZyDSICommunicationData::sExportEntry> const& table);

    CZyProcessContextBlock& mBlock;
    std::mutex mLock;
    std::vector<std::int32_t> mStates;
    std::uint8_t mBuffer[4096];
};

#endif
