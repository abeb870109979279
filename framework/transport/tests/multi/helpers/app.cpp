// A multi-process framework application of three processes in one program:
//   fw_multi_app root [options]   the root: links fwmp_child1 and fwmp_child2
//                                 to this program in a folder of the world,
//                                 works there and starts a child through
//                                 its control thread when a client first
//                                 connects to one of the child's interfaces
//   fwmp_child1 3 ..., fwmp_child2 3 ...   a child on the inherited block
// Child i exports "Child<i>.Echo" (the root registers both at the name
// registry with its own channels). Options (children get the root's):
// --tcp (TCP exports too), --missing N (no link for child N: it cannot be
// created), --broken N (child N closes its master channel before it says
// it is active), --stubborn N (child N, when broken, does not end on
// SIGTERM), --term-wait MS (how long the root gives a child to end on
// SIGTERM before it kills it; 10000). The root prints "root ready <pid> ids
// <id1> <id2>" (the party ids of its exports) once registered, then reads stdin: "state N"
// ("state N <child state>"), "raw ...", "transfer ...", "event ...", "events ..." and
// "bench ..." (below), "quit". A
// child prints "child <i> up <pid> <master channel> <allocation channel>",
// "child <i> echo <length>" for each request, "child <i> got <class>
// <length> <byte sum> in <thread>" for each event its consumer thread gets,
// "child <i> receiver ended" after SIGUSR1 stopped its event receiver, and
// "child <i> end". FWT_TRACE in the environment sends the transport's
// traces to the world's system log.
#include "../../fixture/EchoWire.hpp"

#include <interfaces/EchoStub.hpp>

#include <testkit/FrameworkProcess.hpp>

#include <model/ZyApplCtrlThread.hpp>
#include <model/ZyComponent.hpp>

#include <transport/ZyDSIChildForwarder.hpp>
#include <transport/ZyDSICommunicationData.hpp>

#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyIntraThreadComm.hpp>
#include <runtime/ZyProcess.hpp>
#include <runtime/ZyProcessAdmin.hpp>
#include <runtime/ZyProcessContextBlock.hpp>
#include <runtime/ZyReceiverThread.hpp>
#include <runtime/ZySenderThread.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>
#include <corekit/ZySyslog.hpp>

#include <plat/neutrino.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{
unsigned const kProcesses = 3;
char const* const kProcessNames[kProcesses] = {"fw_multi_app", "fwmp_child1", "fwmp_child2"};
// Context ids: process p owns 10 * p to 10 * p + 9.
unsigned short const kStride = 10;
enum Slot
{
    MAIN = 0,
    DSISEND = 1,
    DSIRECEIVE = 2,
    SERVICE = 3,
    TCPRECEIVE = 4,
    IPCRECEIVE = 5,
    CONTROL = 6,
    EVSENDER = 7,
    EVRECEIVER = 8,
    CONSUMER = 9
};
char const* const kSlotNames[] = {"MainThread",    "DSISend", "DSIReceive", "Service",    "DSITCPReceive",
                                  "DSIIPCReceive", "Control", "EvSender",   "EvReceiver", "Consumer"};
unsigned const kSlots = 10;

int gIndex = 0;

void say(std::string const& line)
{
    std::string const text = line + "\n";
    // One write per line: root and children share the pipe.
    ssize_t const n = ::write(1, text.data(), text.size());
    (void)n;
}

std::vector<ZySystemConfig::SZyThreadEntry> threadTable()
{
    std::vector<ZySystemConfig::SZyThreadEntry> table(kProcesses * kStride,
                                                      ZySystemConfig::SZyThreadEntry{nullptr, 0u, 0xFFFFFFFEu});
    for (unsigned p = 0; p < kProcesses; ++p)
        for (unsigned s = 0; s < kSlots; ++s)
            table[p * kStride + s] = {kSlotNames[s], 0u, p};
    return table;
}

std::vector<fwtest::SThreadRow> rowsOf(int process)
{
    std::vector<fwtest::SThreadRow> rows;
    for (unsigned s = 0; s < kSlots; ++s)
        rows.push_back({kSlotNames[s], static_cast<unsigned short>(process * kStride + s), fwtest::defaultParam(), ""});
    return rows;
}

class CChildStub : public CEchoStub
{
public:
    void requestEcho(CZyString const& text) override
    {
        say("child " + std::to_string(gIndex) + " echo " + std::to_string(text.getByteLength()));
        responseEcho(text);
    }
    void requestHold() override {}
    void requestRelease() override {}
    void requestBump() override { setCounter(mCounter + 1u); }
};

class CChildComponent : public CZyComponent
{
public:
    CChildStub stub;
};

CZyComponent* createChild()
{
    return new CChildComponent;
}

// Test events: a length and that many bytes (byte i is 7 * i). The four
// classes share the writer; the child reads each with another reader.
class CBlobEvent : public CZyComponentEvent
{
public:
    CBlobEvent() {}
    explicit CBlobEvent(unsigned n) : mBytes(n)
    {
        // Through a local pointer: stores through the vector's own would
        // reload it after every byte, and the benchmark makes one per round.
        std::uint8_t* const bytes = mBytes.data();
        for (unsigned i = 0; i < n; ++i)
            bytes[i] = static_cast<std::uint8_t>(7u * i);
    }
    CZyClassID const& getClassID() const override { return sClassID; }
    std::vector<std::uint8_t> mBytes;
    static CZyClassID const sClassID;
};
CZyClassID const CBlobEvent::sClassID("CBlobEvent");

template <char const* name> class TBlobEvent : public CBlobEvent
{
public:
    using CBlobEvent::CBlobEvent;
    CZyClassID const& getClassID() const override { return sOwnClassID; }
    static CZyClassID const sOwnClassID;
};
template <char const* name> CZyClassID const TBlobEvent<name>::sOwnClassID(name);
char const kGreedy[] = "CGreedyBlobEvent";
char const kShort[] = "CShortBlobEvent";
char const kUnknown[] = "CUnknownBlobEvent";
char const kBench[] = "CZyBenchBlobEvent";
typedef TBlobEvent<kGreedy> CGreedyBlobEvent;   // read with 16 bytes more than sent
typedef TBlobEvent<kShort> CShortBlobEvent;     // read with its first 4 bytes only
typedef TBlobEvent<kUnknown> CUnknownBlobEvent; // an id the child has no reader for
typedef TBlobEvent<kBench> CBenchBlobEvent;     // answered with a message to the channel in its first word

bool writeBlob(CZyIPCEvent const& event, IZyOStream& stream)
{
    CBlobEvent const& blob = static_cast<CBlobEvent const&>(event);
    blob.writeToStream(stream, true);
    stream << static_cast<unsigned>(blob.mBytes.size());
    if (!blob.mBytes.empty())
        stream.write(blob.mBytes.data(), static_cast<unsigned>(blob.mBytes.size()));
    return true;
}

CZyEvent* readBlobWith(CBlobEvent* event, IZyIStream const& stream, int extra, bool onlyFour)
{
    event->readFromStream(stream);
    unsigned n = 0u;
    stream >> n;
    if (n > (1u << 20))
        n = 0u;
    unsigned const take = onlyFour && n > 4u ? 4u : n;
    event->mBytes.resize(take + static_cast<unsigned>(extra));
    if (!event->mBytes.empty())
        stream.read(event->mBytes.data(), static_cast<unsigned>(event->mBytes.size()));
    return event;
}
CZyEvent* readBlob(IZyIStream const& stream)
{
    return readBlobWith(new CBlobEvent, stream, 0, false);
}
CZyEvent* readGreedy(IZyIStream const& stream)
{
    return readBlobWith(new CGreedyBlobEvent, stream, 16, false);
}
CZyEvent* readShort(IZyIStream const& stream)
{
    return readBlobWith(new CShortBlobEvent, stream, 0, true);
}
CZyEvent* readBench(IZyIStream const& stream)
{
    return readBlobWith(new CBenchBlobEvent, stream, 0, false);
}

ZySystemConfig::SZySerializationEntry const kSerializers[] = {{"CBlobEvent", &writeBlob, 0u},
                                                              {"CGreedyBlobEvent", &writeBlob, 1u},
                                                              {"CShortBlobEvent", &writeBlob, 2u},
                                                              {"CUnknownBlobEvent", &writeBlob, 7u},
                                                              {"CZyBenchBlobEvent", &writeBlob, 3u}};
ZySystemConfig::SZySerializationConfig const kSerialization = {5u, kSerializers};
ZySystemConfig::tZyEventDeserializer const kDeserializers[] = {&readBlob, &readGreedy, &readShort, &readBench};
ZySystemConfig::SZyDeserializationConfig const kDeserialization = {4u, kDeserializers};

CZyProcessContextBlock* gBlock = nullptr;

// The root's benchmark waits for this message on the channel the event
// names and replies at once: a message, not a pulse, since a pulse from
// another process takes the platform's socket path, which would cost the
// round more than the transfer it measures.
void answerBench(CBlobEvent const& blob)
{
    static int coid = -1;
    static int chid = -1;
    int named = -1;
    if (blob.mBytes.size() < sizeof named || gBlock == nullptr)
        return;
    std::memcpy(&named, blob.mBytes.data(), sizeof named);
    SZyProcessInfo const* const root = gBlock->getProcessInfo(gBlock->getRootIndex());
    if (named != chid && root != nullptr)
    {
        if (coid >= 0)
            plat_connect_detach(coid);
        chid = named;
        if (!ZyChannelAccess::attach(coid, chid, root->pid, 0u))
            coid = -1;
    }
    std::uint32_t const done = 5u;
    if (coid >= 0)
        ZyChannelAccess::send(coid, &done, sizeof done, nullptr, 0);
}

class CBlobConsumer : public IZyComponentConsumer
{
public:
    void processEvent(CZyComponentEvent const& event) override
    {
        CBlobEvent const* const blob = dynamic_cast<CBlobEvent const*>(&event);
        if (blob == nullptr)
            return;
        if (dynamic_cast<CBenchBlobEvent const*>(blob) != nullptr)
        {
            answerBench(*blob);
            return;
        }
        std::uint32_t sum = 0u;
        for (std::uint8_t b : blob->mBytes)
            sum += b;
        std::string const line = "child " + std::to_string(gIndex) + " got " + blob->getClassName() + " " +
                                 std::to_string(blob->mBytes.size()) + " " + std::to_string(sum) + " in " +
                                 std::to_string(CZyThread::currentContextID());
        ZySyslog::logMsg(0, ZySyslog::INFO, "%s", line.c_str());
        say(line);
    }
};
// Made in the consumer thread: a consumer belongs to the thread that makes it.
CBlobConsumer* gConsumer = nullptr;

void consumerThread(void* server, CZyThread&)
{
    fwtest::CEventThread thread(*static_cast<ZyTimer::SZyTimerServer*>(server));
    CZyThread::run(thread);
}

// The event transport's two threads of a process.
class CEventTransport
{
public:
    CEventTransport(fwtest::CFrameworkProcess& process, CZyProcessContextBlock& block, int index)
        : mBlock(*process.timerServer()), mTable(threadTable())
    {
        mThreads = {static_cast<std::uint32_t>(mTable.size()), mTable.data()};
        TZyThreadArg<CZyIntraThreadComm> arg(mBlock);
        ZySystemConfig::SZySerializationConfig const& serialization = kSerialization;
        ZySystemConfig::SZyDeserializationConfig const& deserialization = kDeserialization;
        mSender = TZyThread<CZySenderThread>::start("EvSender", arg, block, mThreads, index, serialization);
        mReceiver = TZyThread<CZyReceiverThread>::start("EvReceiver", block, deserialization);
    }
    ~CEventTransport()
    {
        stopReceiver();
        if (mSender != CZyThread::INVALID_CONTEXT_ID)
            CZyThread::join(mSender);
    }
    void stopReceiver()
    {
        if (mReceiver == CZyThread::INVALID_CONTEXT_ID)
            return;
        CZyThread::join(mReceiver);
        mReceiver = CZyThread::INVALID_CONTEXT_ID;
    }
    bool up() const { return mSender != CZyThread::INVALID_CONTEXT_ID && mReceiver != CZyThread::INVALID_CONTEXT_ID; }

private:
    CZyIntraThreadComm mBlock;
    std::vector<ZySystemConfig::SZyThreadEntry> mTable;
    ZySystemConfig::SZyThreadConfig mThreads;
    unsigned short mSender = CZyThread::INVALID_CONTEXT_ID;
    unsigned short mReceiver = CZyThread::INVALID_CONTEXT_ID;
};

// "event N LENGTH KIND": one event from the root's main thread to child N's
// consumer thread.
// "bench KIND N COUNT": COUNT round trips, timed in this process: "event"
// sends an event of N bytes to child 1's consumer, which answers with a
// message; "raw" sends a header and N bytes to child 1's master channel, whose receiver
// refuses an unknown command at once. Prints "bench KIND N <ns each>".
void bench(CZyProcessContextBlock const& block, char const* args)
{
    char kind[8] = {};
    unsigned n = 0u, count = 0u;
    if (std::sscanf(args, "%7s %u %u", kind, &n, &count) != 3 || n < 16u || count == 0u)
    {
        say("bench bad arguments");
        return;
    }
    static int const ack = plat_channel_create(0);
    CZyComponentAddress const target(static_cast<unsigned short>(kStride + CONSUMER), 0);
    auto const once = [&]() -> bool
    {
        CBenchBlobEvent* const event = new CBenchBlobEvent(n);
        std::memcpy(event->mBytes.data(), &ack, sizeof ack);
        if (!event->send(CZyProxyAddress(MAIN, 0), target))
            return false;
        std::uint32_t done = 0u;
        for (;;)
        {
            _msg_info info;
            int const rcvid = ZyChannelAccess::receive(ack, &done, sizeof done, -1, &info);
            if (rcvid < 0)
                return false;
            if (rcvid == 0)
                continue;
            ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
            return done == 5u;
        }
    };
    // The first event starts the child.
    if (!once())
    {
        say("bench failed");
        return;
    }
    bool ok = true;
    auto const start = std::chrono::steady_clock::now();
    if (std::strcmp(kind, "event") == 0)
    {
        for (unsigned i = 0; i < count && ok; ++i)
            ok = once();
    }
    else
    {
        SZyProcessInfo const* const child = block.getProcessInfo(1);
        int coid = -1;
        ok = child != nullptr && ZyChannelAccess::attach(coid, child->masterChannel, child->pid, 0u);
        // A message header with an unknown command, then N bytes.
        std::vector<std::uint8_t> message(DSI::HEADER_SIZE + n, 0u);
        std::uint32_t const unknown = 18u;
        std::memcpy(message.data() + 24, &unknown, sizeof unknown);
        for (unsigned i = 0; i < count && ok; ++i)
            ok = ZyChannelAccess::send(coid, message.data(), static_cast<int>(message.size()), nullptr, 0) == -1 &&
                 errno == ENOSYS;
        if (coid >= 0)
            plat_connect_detach(coid);
    }
    auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    if (!ok)
        say("bench failed");
    else
        say(std::string("bench ") + kind + " " + std::to_string(n) + " " + std::to_string(ns.count() / count));
}

// "transfer N INDEX ID [COUNT]": a transfer request of the root's own to
// child N's allocation channel naming process INDEX and serialisation ID;
// when accepted, a chunk message announcing COUNT bytes (default: the
// whole area, then the last chunk of 0 bytes). Prints "transfer <reply>
// <chunk reply>".
void rawTransfer(CZyProcessContextBlock const& block, char const* args)
{
    int index = 0;
    unsigned sender = 0u, id = 0u, count = block.getTransferAreaSize();
    if (std::sscanf(args, "%d %u %u %u", &index, &sender, &id, &count) < 3)
    {
        say("transfer bad arguments");
        return;
    }
    SZyProcessInfo const* const child = block.getProcessInfo(index);
    int allocation = -1, sync = -1;
    if (child == nullptr || !ZyChannelAccess::attach(allocation, child->allocationChannel, child->pid, 0u) ||
        !ZyChannelAccess::attach(sync, child->syncChannel, child->pid, 0u))
    {
        say("transfer no child");
        return;
    }
    std::uint32_t const request[3] = {CZySenderThread::CMD_TRANSFER, sender, id};
    int const reply = ZyChannelAccess::send(allocation, request, sizeof request, nullptr, 0);
    int chunk = -2;
    if (reply == 0)
    {
        std::uint32_t const message[2] = {CZySenderThread::CMD_CHUNK, count};
        chunk = ZyChannelAccess::send(sync, message, sizeof message, nullptr, 0);
        if (chunk == 0)
        {
            std::uint32_t const last[2] = {CZySenderThread::CMD_LAST_CHUNK, 0u};
            ZyChannelAccess::send(sync, last, sizeof last, nullptr, 0);
        }
    }
    plat_connect_detach(sync);
    plat_connect_detach(allocation);
    say("transfer " + std::to_string(reply) + " " + std::to_string(chunk));
}

void sendEvent(char const* args)
{
    int index = 0;
    unsigned length = 0u;
    char kind[16] = {};
    if (std::sscanf(args, "%d %u %15s", &index, &length, kind) != 3)
    {
        say("event bad arguments");
        return;
    }
    CBlobEvent* event = nullptr;
    if (std::strcmp(kind, "greedy") == 0)
        event = new CGreedyBlobEvent(length);
    else if (std::strcmp(kind, "short") == 0)
        event = new CShortBlobEvent(length);
    else if (std::strcmp(kind, "unknown") == 0)
        event = new CUnknownBlobEvent(length);
    else
        event = new CBlobEvent(length);
    CZyComponentAddress const target(static_cast<unsigned short>(index * kStride + CONSUMER), 0);
    say(std::string("event ") + (event->send(CZyProxyAddress(MAIN, 0), target) ? "sent" : "refused"));
}

// "events N FIRST COUNT": COUNT blob events back to back from the root's
// main thread to child N's consumer thread, of FIRST, FIRST + 1, ... bytes.
void sendEvents(char const* args)
{
    int index = 0;
    unsigned first = 0u, count = 0u;
    if (std::sscanf(args, "%d %u %u", &index, &first, &count) != 3)
    {
        say("events bad arguments");
        return;
    }
    CZyComponentAddress const target(static_cast<unsigned short>(index * kStride + CONSUMER), 0);
    unsigned sent = 0u;
    for (unsigned i = 0; i < count; ++i)
        if ((new CBlobEvent(first + i))->send(CZyProxyAddress(MAIN, 0), target))
            ++sent;
    say("events sent " + std::to_string(sent));
}

struct SOptions
{
    bool tcp = false;
    int missing = -1;
    int broken = -1;
    int stubborn = -1;    // this child does not end on SIGTERM
    int termWait = 10000; // ms the root gives a child to end on SIGTERM
    int pages = 1;        // of each transfer area
};

SOptions parse(int argc, char** argv, int first)
{
    SOptions o;
    for (int i = first; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--tcp") == 0)
            o.tcp = true;
        else if (std::strcmp(argv[i], "--missing") == 0 && i + 1 < argc)
            o.missing = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--broken") == 0 && i + 1 < argc)
            o.broken = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--stubborn") == 0 && i + 1 < argc)
            o.stubborn = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--term-wait") == 0 && i + 1 < argc)
            o.termWait = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc)
            o.pages = std::atoi(argv[++i]) > 0 ? std::atoi(argv[i]) : 1;
    }
    return o;
}

// The application's tables, the same in every process.
struct STables
{
    explicit STables(bool tcp)
        : names{"Child1.Echo", "Child2.Echo"}, entries{{names[0], CZyComponentAddress(kStride + SERVICE, 1), 1, true,
                                                        false, 1, 0, true, true, false, tcp},
                                                       {names[1], CZyComponentAddress(2 * kStride + SERVICE, 1), 1,
                                                        true, false, 1, 0, true, true, false, tcp}},
          exports{echowire::exportRow(names[0], CZyComponentAddress(kStride + SERVICE, 1)),
                  echowire::exportRow(names[1], CZyComponentAddress(2 * kStride + SERVICE, 1))}
    {
    }
    char const* names[2];
    CZyComponentRegistry::CZyEntry entries[2];
    SZyDSIExportEntry exports[2];
};

fwtest::SProcessSetup setupOf(int index, CZyProcessContextBlock& block, STables& tables,
                              ZyApplication::SZyDSIConfig& dsi, CZyComponentMux::tCreator const* creators)
{
    fwtest::SProcessSetup setup;
    setup.processName = kProcessNames[index];
    setup.rows = rowsOf(index);
    setup.serviceThreads = {{"Service", creators, 2}};
    setup.registry = CZyComponentRegistry(tables.entries, 2);
    setup.dsi = &dsi;
    setup.contextBlock = &block;
    setup.processIndex = index;
    setup.threadTable = threadTable();
    // Only the root registers the application's interfaces.
    setup.registerExports = index == 0;
    return setup;
}

// The process's signal set-up, before any thread starts: its loop
// signals blocked everywhere, and SIGTERM and SIGUSR1 for awaitTerm.
void blockTerm()
{
    CZyProcess::setUp();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// SIGTERM ends the process; SIGUSR1 runs onUsr1 and waits on.
void awaitTerm(std::function<void()> const& onUsr1 = {})
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    int sig = 0;
    while (sigwait(&set, &sig) == 0 && sig == SIGUSR1)
        if (onUsr1)
            onUsr1();
}

int child(int index, int argc, char** argv)
{
    gIndex = index;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    blockTerm();
    SOptions const options = parse(argc, argv, 2);
    CZyProcessContextBlock block(index, 3);
    if (!block.isValid())
    {
        say("child bad block");
        return 1;
    }
    if (options.broken == index)
    {
        // Started, but unreachable on its master channel.
        plat_channel_destroy(block.getProcessInfo(index)->masterChannel);
        block.signalProcessActive();
        say("child " + std::to_string(index) + " broken");
        awaitTerm();
        if (options.stubborn == index)
        {
            // Hangs in its shutdown: only SIGKILL ends it.
            say("child " + std::to_string(index) + " ignores SIGTERM");
            sigset_t none;
            sigfillset(&none);
            for (;;)
                sigsuspend(&none);
        }
        return 0;
    }
    gBlock = &block;
    STables tables(options.tcp);
    ZyApplication::SZyDSIConfig dsi = {tables.exports, 2u, nullptr, 0u,
                                       static_cast<unsigned short>(index * kStride + DSISEND)};
    CZyComponentMux::tCreator const creators[] = {nullptr, &createChild};
    if (std::getenv("FWT_TRACE") != nullptr)
    {
        fwtest::setTraceLevels("sys_orvex_comm_dsi", 0xFF);
        fwtest::setTraceLevels("sys_orvex_comm_ipc", 0xFF);
    }
    fwtest::CFrameworkProcess process(setupOf(index, block, tables, dsi, creators));
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    int rc = 0;
    {
        CEventTransport transport(process, block, index);
        unsigned short const consumer = CZyThread::start(&consumerThread, process.timerServer(), "Consumer");
        bool const listening = consumer != CZyThread::INVALID_CONTEXT_ID &&
                               fwtest::runInThread(consumer,
                                                   []
                                                   {
                                                       gConsumer = new CBlobConsumer;
                                                       CZyEvent::addListener(CZyComponentEvent::sClassID, *gConsumer);
                                                   });
        if (!transport.up() || !listening)
        {
            say("child " + std::to_string(index) + " event transport failed");
            return 1;
        }
        SZyProcessInfo const* const own = block.getProcessInfo(index);
        say("child " + std::to_string(index) + " up " + std::to_string(::getpid()) + " " +
            std::to_string(own->masterChannel) + " " + std::to_string(own->allocationChannel));
        block.signalProcessActive();
        awaitTerm(
            [&]
            {
                transport.stopReceiver();
                say("child " + std::to_string(index) + " receiver ended");
            });
        fwtest::runInThread(consumer,
                            []
                            {
                                CZyEvent::removeListener(CZyComponentEvent::sClassID, *gConsumer);
                                delete gConsumer;
                                gConsumer = nullptr;
                            });
        CZyThread::join(consumer);
    }
    rc = process.stop();
    say("child " + std::to_string(index) + " end");
    return rc == 0 ? 0 : 1;
}

// Ends child index (pid) with SIGTERM, or with SIGKILL when it is not gone
// within waitMs, so that a child hanging in its shutdown cannot hold the
// root; false when it could not be reaped.
bool endChild(int index, pid_t pid, int waitMs)
{
    int const fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    ::kill(pid, SIGTERM);
    bool ended = false;
    if (fd >= 0)
    {
        pollfd p = {fd, POLLIN, 0};
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;)
        {
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            int const n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (n > 0 || (n < 0 && errno != EINTR) || left.count() <= 0)
            {
                ended = n > 0;
                break;
            }
        }
        ::close(fd);
    }
    if (!ended)
    {
        ::kill(pid, SIGKILL);
        say("child " + std::to_string(index) + " killed");
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

// "raw N CMD MAJOR BODY SERVER [PORT]": a message of the root's own to child
// N's master channel, naming a client on loopback PORT (default 9, where
// nothing answers); prints "raw <status> <errno> <first answer word>".
void rawToChild(CZyProcessContextBlock const& block, char const* args)
{
    int index = 0, command = 0, major = 0, body = 0;
    unsigned server = 0u, port = 9u;
    if (std::sscanf(args, "%d %d %d %d %u %u", &index, &command, &major, &body, &server, &port) < 5 || body < 0 ||
        body > 16)
    {
        say("raw bad arguments");
        return;
    }
    SZyProcessInfo const* const child = block.getProcessInfo(index);
    int coid = -1;
    if (child == nullptr || !ZyChannelAccess::attach(coid, child->masterChannel, child->pid, 0u))
    {
        say("raw no child");
        return;
    }
    _SZyDSIMessage header;
    header.cmd = static_cast<std::uint32_t>(command);
    header.majorVersion = static_cast<std::uint16_t>(major);
    header.packetLength = static_cast<std::uint32_t>(body);
    header.serverID = DSI::party(0u, server);
    header.clientID = DSI::party(7u, 7u);
    std::uint8_t message[DSI::HEADER_SIZE + 16] = {};
    std::memcpy(message, &header, DSI::HEADER_SIZE);
    std::uint32_t const info[2] = {0x7F000001u, port};
    std::memcpy(message + DSI::HEADER_SIZE, info, sizeof info);
    std::uint32_t answer[4] = {0xFFFFFFFFu, 0u, 0u, 0u};
    errno = 0;
    int const status =
        ZyChannelAccess::send(coid, message, static_cast<int>(DSI::HEADER_SIZE) + body, answer, sizeof answer);
    int const error = status < 0 ? errno : 0;
    plat_connect_detach(coid);
    say("raw " + std::to_string(status) + " " + std::to_string(error) + " " + std::to_string(answer[0]));
}

bool linkChildren(std::string const& self, SOptions const& options)
{
    char const* const world = std::getenv("PLAT_RUNTIME_DIR");
    std::string const dir = std::string(world != nullptr ? world : "/tmp") + "/app-" + std::to_string(::getpid());
    if (::mkdir(dir.c_str(), 0700) != 0)
        return false;
    for (int i = 1; i < static_cast<int>(kProcesses); ++i)
    {
        if (i == options.missing)
            continue;
        std::string const link = dir + "/" + kProcessNames[i];
        if (::symlink(self.c_str(), link.c_str()) != 0)
            return false;
    }
    return ::chdir(dir.c_str()) == 0;
}

int root(int argc, char** argv)
{
    SOptions const options = parse(argc, argv, 2);
    char resolved[4096];
    if (::realpath(argv[0], resolved) == nullptr || !linkChildren(resolved, options))
    {
        say("root cannot link its children");
        return 1;
    }
    blockTerm();
    CZyProcessContextBlock block(0, kProcesses, static_cast<unsigned>(options.pages), 42);
    if (!block.isValid())
    {
        say("root bad block");
        return 1;
    }
    STables tables(options.tcp);
    ZyApplication::SZyDSIConfig dsi = {tables.exports, 2u, nullptr, 0u, DSISEND};
    CZyComponentMux::tCreator const creators[] = {nullptr, nullptr};
    std::vector<ZySystemConfig::SZyThreadEntry> table = threadTable();
    ZySystemConfig::SZySystemConfig config;
    std::memset(&config, 0, sizeof config);
    config.processIndex = 0;
    config.processConfig = {kProcesses, kProcessNames};
    config.threadConfig = {static_cast<std::uint32_t>(table.size()), table.data()};
    int pids[kProcesses] = {};
    CZyProcessAdmin admin(pids, kProcesses, argc, argv);
    CZyApplicationControllerSP::Results results = {0, false};
    unsigned short control = CZyThread::INVALID_CONTEXT_ID;

    if (std::getenv("FWT_TRACE") != nullptr)
    {
        fwtest::setTraceLevels("sys_orvex_comm_dsi", 0xFF);
        fwtest::setTraceLevels("sys_orvex_comm_ipc", 0xFF);
    }
    fwtest::SProcessSetup setup = setupOf(0, block, tables, dsi, creators);
    setup.serviceThreads.clear();
    fwtest::CFrameworkProcess* self = nullptr;
    setup.beforeRelease = [&](unsigned short)
    {
        control = TZyThread<CZyApplCtrlThread>::start("Control", block, config, admin, results, *self->timerServer());
        return control != CZyThread::INVALID_CONTEXT_ID;
    };
    fwtest::CFrameworkProcess process(setup);
    self = &process;
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    std::unique_ptr<CEventTransport> transport(new CEventTransport(process, block, 0));
    {
        fwtest::waitExportsRegistered(20000);
        CZyDSICommunicationData* const data = CZyDSICommunicationData::getInstance();
        std::string ids;
        {
            TZyAutoLock<CZyMutex> guard(data->mExportLock);
            for (auto const& e : data->mExportEntries)
                ids += " " + std::to_string(e.serverID.low);
        }
        CZyDSICommunicationData::releaseInstance();
        say("root ready " + std::to_string(::getpid()) + " ids" + ids);
    }
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
    {
        if (line.compare(0, 6, "state ") == 0)
        {
            int const index = std::atoi(line.c_str() + 6);
            say("state " + std::to_string(index) + " " +
                std::to_string(CZyDSIChildForwarder::of(block).getState(index)));
        }
        else if (line.compare(0, 4, "raw ") == 0)
            rawToChild(block, line.c_str() + 4);
        else if (line.compare(0, 7, "events ") == 0)
            sendEvents(line.c_str() + 7);
        else if (line.compare(0, 6, "event ") == 0)
            sendEvent(line.c_str() + 6);
        else if (line.compare(0, 9, "transfer ") == 0)
            rawTransfer(block, line.c_str() + 9);
        else if (line.compare(0, 6, "bench ") == 0)
            bench(block, line.c_str() + 6);
    }
    // Children first: they may still be serving clients of the root's registration.
    for (int i = 1; i < static_cast<int>(kProcesses); ++i)
    {
        admin.lock();
        int const pid = admin.getProcess(i);
        admin.unlock();
        if (pid > 0 && !endChild(i, pid, options.termWait))
            say("child " + std::to_string(i) + " lost");
    }
    transport.reset();
    // The control thread uses the timer server the process takes down.
    if (control != CZyThread::INVALID_CONTEXT_ID)
        CZyThread::join(control);
    int const rc = process.stop();
    say("root end");
    return rc == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")))
    {
        std::printf("usage: %s root [--tcp] [--missing N] [--broken N] [--stubborn N] [--term-wait MS] "
                    "[framework options]\n",
                    argv[0]);
        return 0;
    }
    std::string const self = argv[0];
    std::string const base = self.substr(self.rfind('/') + 1);
    if (argc > 1 && !std::strcmp(argv[1], "3") && (base == kProcessNames[1] || base == kProcessNames[2]))
        return child(base == kProcessNames[1] ? 1 : 2, argc, argv);
    if (argc > 1 && !std::strcmp(argv[1], "root"))
        return root(argc, argv);
    std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
    return 2;
}
