#include <tapserver/ZyTraceCommandSend.hpp>
#include <tapserver/ZyTraceDevice.hpp>
#include <tapserver/ZyTraceInterface.hpp>
#include <tapserver/ZyTraceServer.hpp>
#include <tapserver/ZyTraceConfig.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>
#include <plat/neutrino.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sched.h>

int ts_own_coid = -1;

namespace ZyTrace
{
// A held read: the OCB, and the receive id and byte count of the read (an
// OCB keeps those of its latest read only).
struct SHeld
{
    s_PrjSpecOcb* ocb;
    int rcvid;
    int requested;
};

// The commands waiting for each process to read them, at most
// kMaxQueuedCommands.
const std::size_t kMaxQueuedCommands = 1024;
std::map<int, std::deque<CZyTraceCommand*>> sQueues;
// The held reads of each process, oldest first: two threads may read one
// open node, each read is answered once.
std::map<int, std::deque<SHeld>> sReplyHandles;
// Reads a pulse is on its way to; the pulse handler answers them. An entry
// whose read went away (time-out or close) stays, without its OCB, until the
// pulse comes: until then later commands and reads wait behind it, so that
// its command, put back first in line, still goes out first.
std::map<int, SHeld> sInFlight;
std::recursive_mutex sQueueMutex;
} // namespace ZyTrace

namespace
{
using ZyTrace::SHeld;

const int sLogCode = 0;

struct SDelivery
{
    int pid;
    s_PrjSpecOcb* ocb;
    int rcvid;
    void* buffer;
    int length;
};

// Points the OCB at a held read before it is answered.
void take(const SHeld& held)
{
    held.ocb->rcvid = held.rcvid;
    held.ocb->requested = held.requested;
}

int sPulsePriority = -1;
tZyCommandSink sSink = nullptr;

int pulsePriority()
{
    if (sPulsePriority < 0)
    {
        sched_param param;
        int policy = 0;
        sPulsePriority = pthread_getschedparam(pthread_self(), &policy, &param) == 0 ? param.sched_priority : 0;
    }
    return sPulsePriority;
}

void answerEmpty(int rcvid)
{
    plat_msg_reply(rcvid, 0, nullptr, 0);
}

void* serialise(const CZyTraceCommand& command, int& size)
{
    size = static_cast<int>(command.getData().getLength() + 5);
    void* buffer = malloc(static_cast<size_t>(size));
    if (buffer != nullptr && !command.toBuffer(buffer, static_cast<unsigned>(size)))
    {
        free(buffer);
        buffer = nullptr;
    }
    return buffer;
}

// Back into the process's queue, first in line (it was sent before
// anything queued meanwhile).
void requeue(int pid, const void* buffer, int length)
{
    auto q = ZyTrace::sQueues.find(pid);
    if (q == ZyTrace::sQueues.end())
    {
        return;
    }
    const tZyUInt8* p = static_cast<const tZyUInt8*>(buffer);
    CZyTraceCommand* command = new CZyTraceCommand(p[0]);
    tZyUInt32 value;
    memcpy(&value, p + 1, 4);
    command->mValue = value;
    if (length > 5)
    {
        command->mData.doWrite(p + 5, static_cast<unsigned>(length - 5));
    }
    q->second.push_front(command);
}

void deliver(int pid, const CZyTraceCommand& command)
{
    std::lock_guard<std::recursive_mutex> guard(ZyTrace::sQueueMutex);
    auto held = ZyTrace::sReplyHandles.find(pid);
    // While a delivery is on its way the next commands queue behind it, so
    // that they reach the process in the order sent.
    if (held != ZyTrace::sReplyHandles.end() && ZyTrace::sInFlight.count(pid) == 0)
    {
        const SHeld oldest = held->second.front();
        int size = 0;
        void* buffer = serialise(command, size);
        if (buffer != nullptr)
        {
            SDelivery* record = new SDelivery{pid, oldest.ocb, oldest.rcvid, buffer, size};
            if (plat_msg_send_pulse(ts_own_coid, pulsePriority(), 0, reinterpret_cast<intptr_t>(record)) == 0)
            {
                // Later commands queue up until the pulse answered this read.
                ZyTrace::sInFlight[pid] = oldest;
                held->second.pop_front();
                if (held->second.empty())
                {
                    ZyTrace::sReplyHandles.erase(held);
                }
                return;
            }
            free(buffer);
            delete record;
        }
        // Not deliverable now: it waits in the queue for the next read.
    }
    auto q = ZyTrace::sQueues.find(pid);
    if (q == ZyTrace::sQueues.end())
    {
        ZySyslog::logMsg(sLogCode, ZySyslog::ERROR, "Received msg for unknown PID: %d", pid);
    }
    else if (q->second.size() >= ZyTrace::kMaxQueuedCommands)
    {
        // A tool that floods a process faster than it reads them holds no
        // more; the first drop and every 1024th after are logged.
        static unsigned long dropped = 0;
        if (dropped++ % 1024u == 0)
        {
            ZySyslog::logMsg(sLogCode, ZySyslog::WARNING, "commands for pid %d dropped: %zu waiting (%lu dropped)", pid,
                             q->second.size(), dropped);
        }
    }
    else
    {
        q->second.push_back(new CZyTraceCommand(command));
    }
}
// Answers the reads held while a delivery was on its way, oldest first: a
// read on an OCB with the rest of a command read in parts goes on with that
// rest, the others take the queued commands.
void serveHeld(int pid)
{
    for (;;)
    {
        auto held = ZyTrace::sReplyHandles.find(pid);
        if (held == ZyTrace::sReplyHandles.end())
        {
            return;
        }
        std::deque<SHeld>& reads = held->second;
        auto next =
            std::find_if(reads.begin(), reads.end(), [](const SHeld& h) { return h.ocb->replyData != nullptr; });
        if (next == reads.end())
        {
            auto q = ZyTrace::sQueues.find(pid);
            if (q == ZyTrace::sQueues.end() || q->second.empty() || ZyTrace::sInFlight.count(pid) != 0)
            {
                return;
            }
            next = reads.begin();
        }
        const SHeld read = *next;
        reads.erase(next);
        if (reads.empty())
        {
            ZyTrace::sReplyHandles.erase(held);
        }
        ts_read_msg(pid, read.ocb, read.rcvid, read.requested);
    }
}
} // namespace

void ts_set_command_sink(tZyCommandSink sink)
{
    sSink = sink;
}

void ts_send_command(int pid, const CZyTraceCommand& command)
{
    if (sSink != nullptr)
    {
        sSink(pid, command);
        return;
    }
    deliver(pid, command);
}

void ts_send_command(int pid, unsigned char code, unsigned int value)
{
    ts_send_command(pid, CZyTraceCommand(code, value));
}

extern "C" void ts_init()
{
    signal(SIGPIPE, SIG_IGN);
    CZyTraceServer::getInstance();
}

extern "C" void ts_shutdown()
{
    CZyTraceServer::destroy(false);
}

int ts_register_process(int pid)
{
    {
        std::lock_guard<std::recursive_mutex> guard(ZyTrace::sQueueMutex);
        ZyTrace::sQueues.emplace(pid, std::deque<CZyTraceCommand*>());
    }
    CZyTraceServer* server = CZyTraceServer::spInstance;
    if (server != nullptr)
    {
        server->registerProcess(pid);
    }
    return 0;
}

void ts_unregister_process(int pid)
{
    CZyTraceServer* server = CZyTraceServer::spInstance;
    if (server != nullptr)
    {
        server->unregisterProcess(pid);
    }
    std::lock_guard<std::recursive_mutex> guard(ZyTrace::sQueueMutex);
    auto q = ZyTrace::sQueues.find(pid);
    if (q == ZyTrace::sQueues.end())
    {
        ZySyslog::logMsg(sLogCode, ZySyslog::NOTICE, "Trying to unregister unknown PID: %d", pid);
    }
    else
    {
        for (CZyTraceCommand* c : q->second)
        {
            delete c;
        }
        ZyTrace::sQueues.erase(q);
    }
    ZyTrace::sReplyHandles.erase(pid);
    ZyTrace::sInFlight.erase(pid);
}

std::string ts_record_counts()
{
    CZyTraceServer* server = CZyTraceServer::spInstance;
    return server != nullptr ? server->recordCounts() : std::string();
}

int ts_send_msg(int pid, const void* data, int length)
{
    if (data == nullptr || length <= 0)
    {
        return length;
    }
    CZyTraceServer* server = CZyTraceServer::spInstance;
    // The records are read in place.
    const tZyUInt8* at = static_cast<const tZyUInt8*>(data);
    unsigned left = static_cast<unsigned>(length);
    while (left > 0)
    {
        CZyTraceMessageData record;
        const unsigned used = record.readFrom(at, left);
        at += used;
        left -= used;
        const int shortLength = record.isEmpty() ? 0 : record.getStreamPtr()[2] | record.getStreamPtr()[3] << 8;
        if (record.isEmpty() || shortLength < 5)
        {
            ZySyslog::logMsg(sLogCode, ZySyslog::WARNING, "data=%p, header=%p, len=%d",
                             record.isEmpty() ? nullptr : static_cast<const void*>(record.body().getBody()),
                             record.isEmpty() ? nullptr : static_cast<const void*>(record.getStreamPtr()), shortLength);
            break;
        }
        if (server != nullptr)
        {
            server->processTraceMessage(pid, record);
        }
    }
    return length;
}

void ts_read_msg(int pid, s_PrjSpecOcb* ocb, int rcvid, int requested)
{
    std::lock_guard<std::recursive_mutex> guard(ZyTrace::sQueueMutex);
    take(SHeld{ocb, rcvid, requested});
    if (ocb->replyData != nullptr)
    {
        // The rest of a command read in parts.
        ts_reply_message(ocb, ocb->replyData, ocb->replyLength);
        return;
    }
    ocb->base.offset = 0;
    auto q = ZyTrace::sQueues.find(pid);
    if (q == ZyTrace::sQueues.end())
    {
        ZySyslog::logMsg(sLogCode, ZySyslog::NOTICE, "Unknown PID trying to read: %d", pid);
        answerEmpty(ocb->rcvid);
        return;
    }
    if (q->second.empty() || ZyTrace::sInFlight.count(pid) != 0)
    {
        // Held until a command, an unblock or the close; a later read of
        // the same process waits behind it. Behind a delivery on its way the
        // pulse handler answers it once that one is placed.
        ZyTrace::sReplyHandles[pid].push_back(SHeld{ocb, rcvid, requested});
        return;
    }
    CZyTraceCommand* command = q->second.front();
    q->second.pop_front();
    const unsigned size = command->getData().getLength() + 5;
    if (size > 32768)
    {
        ZySyslog::logMsg(sLogCode, ZySyslog::NOTICE, "Huge trace command message -%d- of len=%u found for pid=%d",
                         command->getCode(), size, pid);
    }
    int length = 0;
    void* buffer = serialise(*command, length);
    delete command;
    if (buffer == nullptr)
    {
        ZySyslog::logMsg(sLogCode, ZySyslog::NOTICE, "Failed to malloc data for trace command of len=%u", size);
        answerEmpty(ocb->rcvid);
        return;
    }
    ts_reply_message(ocb, buffer, length);
}

int ts_release_reply_handle(int pid)
{
    std::lock_guard<std::recursive_mutex> guard(ZyTrace::sQueueMutex);
    auto held = ZyTrace::sReplyHandles.find(pid);
    if (held == ZyTrace::sReplyHandles.end())
    {
        return 0;
    }
    held->second.pop_front();
    if (held->second.empty())
    {
        ZyTrace::sReplyHandles.erase(held);
    }
    return 1;
}

void ts_unblock_read(int pid)
{
    std::lock_guard<std::recursive_mutex> guard(ZyTrace::sQueueMutex);
    ZyTrace::sReplyHandles.erase(pid);
    ZyTrace::sInFlight.erase(pid);
}

bool ts_unblock_read(int pid, s_PrjSpecOcb* ocb, int rcvid)
{
    std::lock_guard<std::recursive_mutex> guard(ZyTrace::sQueueMutex);
    bool dropped = false;
    auto held = ZyTrace::sReplyHandles.find(pid);
    if (held != ZyTrace::sReplyHandles.end())
    {
        std::deque<SHeld>& reads = held->second;
        auto it =
            std::find_if(reads.begin(), reads.end(), [&](const SHeld& h) { return h.ocb == ocb && h.rcvid == rcvid; });
        if (it != reads.end())
        {
            reads.erase(it);
            dropped = true;
        }
        if (reads.empty())
        {
            ZyTrace::sReplyHandles.erase(held);
        }
    }
    auto flight = ZyTrace::sInFlight.find(pid);
    if (flight != ZyTrace::sInFlight.end() && flight->second.ocb == ocb && flight->second.rcvid == rcvid)
    {
        flight->second = SHeld{nullptr, -1, 0}; // its pulse is still to come
        dropped = true;
    }
    return dropped;
}

void ts_forget_ocb(s_PrjSpecOcb* ocb)
{
    std::lock_guard<std::recursive_mutex> guard(ZyTrace::sQueueMutex);
    for (auto it = ZyTrace::sReplyHandles.begin(); it != ZyTrace::sReplyHandles.end();)
    {
        std::deque<SHeld>& reads = it->second;
        reads.erase(std::remove_if(reads.begin(), reads.end(), [ocb](const SHeld& h) { return h.ocb == ocb; }),
                    reads.end());
        it = reads.empty() ? ZyTrace::sReplyHandles.erase(it) : std::next(it);
    }
    for (auto& flight : ZyTrace::sInFlight)
    {
        if (flight.second.ocb == ocb)
        {
            flight.second = SHeld{nullptr, -1, 0};
        }
    }
}

int ts_data_available_handler(plat_message_context_t* ctp, int, unsigned, void*)
{
    SDelivery* record = static_cast<SDelivery*>(ctp->msg->pulse.value.sival_ptr);
    if (record == nullptr)
    {
        ZY_ASSERT_MSG(false, "trace delivery without its record");
        return 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(ZyTrace::sQueueMutex);
        auto it = ZyTrace::sInFlight.find(record->pid);
        const bool answered =
            it != ZyTrace::sInFlight.end() && it->second.ocb == record->ocb && it->second.rcvid == record->rcvid;
        if (answered)
        {
            take(it->second);
        }
        if (it != ZyTrace::sInFlight.end())
        {
            ZyTrace::sInFlight.erase(it);
        }
        if (answered)
        {
            ts_reply_message(record->ocb, record->buffer, record->length);
            record->buffer = nullptr;
        }
        else
        {
            // The read went away (time-out or close): the command waits,
            // first in line, for the next read of a process still there.
            requeue(record->pid, record->buffer, record->length);
        }
        serveHeld(record->pid);
    }
    free(record->buffer);
    delete record;
    return 0;
}

int ts_devctl(int command, void* data, int bytes)
{
    if (bytes != 0 && data == nullptr)
    {
        return -1;
    }
    if (data != nullptr && bytes > 0)
    {
        memset(data, 0, static_cast<size_t>(bytes));
    }
    CZyTraceServer* server = CZyTraceServer::spInstance;
    switch (static_cast<unsigned>(command))
    {
    case 0x500:
    case 0x501:
    {
        CZyTraceMessageData message(19, command == 0x500 ? 255 : 254, 0);
        message.finish();
        if (server != nullptr)
        {
            server->deliverMessage(message);
        }
        return 0;
    }
    case 0x40060502u:
    {
        if (bytes <= 5)
        {
            return -1;
        }
        tZyUInt16 v[3] = {gTraceServerVersion.getMajor(), gTraceServerVersion.getMinor(),
                          gTraceServerVersion.getPatch()};
        memcpy(data, v, sizeof v);
        return 6;
    }
    default:
        return -1;
    }
}

size_t ts_queued_commands(int pid)
{
    std::lock_guard<std::recursive_mutex> guard(ZyTrace::sQueueMutex);
    auto q = ZyTrace::sQueues.find(pid);
    return q != ZyTrace::sQueues.end() ? q->second.size() : 0;
}

bool ts_has_waiting_read(int pid)
{
    std::lock_guard<std::recursive_mutex> guard(ZyTrace::sQueueMutex);
    return ZyTrace::sReplyHandles.count(pid) > 0;
}
