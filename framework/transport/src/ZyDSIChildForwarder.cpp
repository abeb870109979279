#include <transport/ZyDSIChildForwarder.hpp>
#include <transport/ZyDSIIStream.hpp>
#include <transport/ZyDSIOStream.hpp>

#include <runtime/ZyProcessContextBlock.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <plat/neutrino.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace
{
void put16(std::uint8_t* at, std::uint16_t v)
{
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}
std::uint16_t get16(std::uint8_t const* at)
{
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
std::uint32_t get32(std::uint8_t const* at)
{
    return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
           (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// A table never holds more rows than this; a larger count is a bad message.
constexpr std::uint32_t kMaxEntries = 4096u;

std::mutex sForwardersLock;
std::vector<std::unique_ptr<CZyDSIChildForwarder>>& forwarders()
{
    static std::vector<std::unique_ptr<CZyDSIChildForwarder>> all;
    return all;
}
} // namespace

// ---- the export-table form ----

void ZyDSIExportTable::write(IZyOStream& out, std::vector<CZyDSICommunicationData::sExportEntry> const& entries)
{
    std::uint8_t count[4];
    put32(count, static_cast<std::uint32_t>(entries.size()));
    out.write(count, sizeof count);
    for (CZyDSICommunicationData::sExportEntry const& e : entries)
    {
        std::uint8_t row[ENTRY_BYTES] = {};
        put32(row, static_cast<std::uint32_t>(e.componentAddress.getIndex()));
        put16(row + 4, e.componentAddress.getContextID());
        put32(row + 8, e.serverID.low);
        put32(row + 12, e.serverID.high);
        put16(row + 16, e.major);
        put16(row + 18, e.minor);
        row[20] = e.tcpExport ? 1u : 0u;
        row[21] = e.ipcExport ? 1u : 0u;
        out.write(row, sizeof row);
    }
}

bool ZyDSIExportTable::read(CZyDSIIStream const& in, std::vector<SEntry>& entries)
{
    entries.clear();
    std::uint8_t count[4] = {};
    in.doRead(count, sizeof count);
    std::uint32_t const n = get32(count);
    std::uint32_t const total = in.getTotal();
    // The count must fit the bytes the message holds.
    if (in.isReadFailed() || n > kMaxEntries || total < 4u || n > (total - 4u) / ENTRY_BYTES)
        return false;
    entries.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i)
    {
        std::uint8_t row[ENTRY_BYTES] = {};
        in.doRead(row, sizeof row);
        if (in.isReadFailed())
            return false;
        SEntry e;
        e.componentAddress = CZyComponentAddress(get16(row + 4), static_cast<int>(get32(row)));
        e.serverID.low = get32(row + 8);
        e.serverID.high = get32(row + 12);
        e.major = get16(row + 16);
        e.minor = get16(row + 18);
        e.tcpExport = row[20] != 0u;
        e.ipcExport = row[21] != 0u;
        entries.push_back(e);
    }
    return true;
}

unsigned ZyDSIExportTable::apply(CZyDSICommunicationData& data, std::vector<SEntry> const& received)
{
    unsigned updated = 0u;
    for (SEntry const& e : received)
    {
        // An interface has a plain, a TCP and an IPC row, each registered
        // under its own party id: the flags tell them apart.
        for (CZyDSICommunicationData::sExportEntry& local : data.mExportEntries)
        {
            if (local.componentAddress == e.componentAddress && local.tcpExport == e.tcpExport &&
                local.ipcExport == e.ipcExport)
            {
                local.serverID = e.serverID;
                ++updated;
                break;
            }
        }
    }
    return updated;
}

// ---- the forwarder ----

CZyDSIChildForwarder& CZyDSIChildForwarder::of(CZyProcessContextBlock& block)
{
    std::lock_guard<std::mutex> guard(sForwardersLock);
    for (std::unique_ptr<CZyDSIChildForwarder>& f : forwarders())
        if (&f->mBlock == &block)
            return *f;
    forwarders().emplace_back(new CZyDSIChildForwarder(block));
    return *forwarders().back();
}

CZyDSIChildForwarder::CZyDSIChildForwarder(CZyProcessContextBlock& block)
    : mBlock(block), mLock(), mStates(block.getProcessCount(), CHILD_NOT_ASKED)
{
}

int CZyDSIChildForwarder::getState(int processIndex)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (processIndex < 0 || static_cast<std::size_t>(processIndex) >= mStates.size())
        return CHILD_FAILED;
    return mStates[static_cast<std::size_t>(processIndex)];
}

int CZyDSIChildForwarder::forward(int processIndex, _SZyDSIMessage const& header, void const* info, unsigned infoSize,
                                  void* answer, unsigned answerSize, CZyTraceScope const& trace)
{
    CZyDSICommunicationData* const data = CZyDSICommunicationData::getInstance();
    // A snapshot of the table, taken before the forwarder's own lock: the
    // channel path comes here holding the export lock, the others do not.
    std::vector<CZyDSICommunicationData::sExportEntry> table;
    {
        TZyAutoLock<CZyMutex> guard(data->mExportLock);
        table = data->mExportEntries;
    }
    CZyDSICommunicationData::releaseInstance();

    SZyProcessInfo const* const record = mBlock.getProcessInfo(processIndex);
    int state = CHILD_FAILED;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (record != nullptr && processIndex != mBlock.getProcessIndex() &&
            static_cast<std::size_t>(processIndex) < mStates.size())
        {
            std::int32_t& s = mStates[static_cast<std::size_t>(processIndex)];
            if (s == CHILD_NOT_ASKED)
            {
                // Asked once: a child that cannot be created is not tried again.
                s = CHILD_FAILED;
                if (mBlock.createProcess(processIndex))
                {
                    s = CHILD_STARTED;
                    sendExportTable(processIndex, table);
                }
            }
            state = s;
        }
    }
    if (state != CHILD_STARTED)
    {
        // Answering with the client's own addressing would make it connect to itself.
        trace.sendFormattedError("establishChildConnection: child process %d could not be created", processIndex);
        return EINVAL;
    }
    SZyProcessInfo const* const child = mBlock.getProcessInfo(processIndex);
    int coid = -1;
    if (child == nullptr || !ZyChannelAccess::attach(coid, child->masterChannel, child->pid, PLAT_ND_LOCAL_NODE))
    {
        trace.sendError("establishChildConnection: attach failed");
        return EINVAL;
    }
    std::uint8_t request[DSI::HEADER_SIZE + 16u] = {};
    unsigned const body = infoSize < 16u ? infoSize : 16u;
    std::memcpy(request, &header, DSI::HEADER_SIZE);
    std::memcpy(request + DSI::HEADER_SIZE, info, body);
    int result = 0;
    if (ZyChannelAccess::send(coid, request, static_cast<int>(DSI::HEADER_SIZE + body), answer,
                              static_cast<int>(answerSize)) < 0)
    {
        trace.sendFormattedError("establishChildConnection: send failed (%d)", errno);
        result = EINVAL;
    }
    plat_connect_detach(coid);
    return result;
}

void CZyDSIChildForwarder::sendExportTable(int processIndex,
                                           std::vector<CZyDSICommunicationData::sExportEntry> const& table)
{
    SZyProcessInfo const* const child = mBlock.getProcessInfo(processIndex);
    int master = -1;
    if (child == nullptr || !ZyChannelAccess::attach(master, child->masterChannel, child->pid, PLAT_ND_LOCAL_NODE))
        return; // not reported: the forwarding attach reports it
    // A long table continues on the child's sub channel, where its reader
    // expects further segments.
    int sub = -1;
    if (!ZyChannelAccess::attach(sub, child->subChannel, child->pid, PLAT_ND_LOCAL_NODE))
        sub = -1;
    {
        CZyDSIOStream out(master, sub, mBuffer, sizeof mBuffer, DSI::NULL_PARTY, DSI::NULL_PARTY, 0u,
                          _SZyDSIMessage::InternalUse, 0u);
        ZyDSIExportTable::write(out, table);
        out.flush();
    }
    if (sub >= 0)
        plat_connect_detach(sub);
    plat_connect_detach(master);
}
