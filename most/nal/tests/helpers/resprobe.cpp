// Test program: a NAL's resource manager on the ring-stack stand-in. It
// loads libmost_ringstack with dlopen and runs the manager's jobs on a
// CGQNXChannel loop: the trigger sets a flag the loop serves, the retry
// timer is a one-shot timer of the loop.
//   most_nal_resprobe <device> <resource table> [subnet]
// Output, one a line: "event <type> <hex>" (the stack's events), "res
// <type> <hex>" (completion events of the jobs), "done <result>" after each
// command (see command()).
#include <ProbeText.hpp>

#include <most/GNalResJobs.hpp>
#include <most/GQNXChannel.hpp>
#include <most/IGNetServices.hpp>

#include <testkit/FrameworkTest.hpp>

#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

unsigned x(const std::string& t)
{
    return unsigned(strtoul(t.c_str(), nullptr, 16));
}

struct Harness : IGNsCallback, IGQNXPulseHandler, IGNalResTrigger, CGNalResManager::IRetryTimer
{
    CGQNXConnection* conn = nullptr;
    IGNetServices* stack = nullptr;
    bool useStack = true;
    CGQNXTimer* timer = nullptr;
    CGQNXTimer* retry = nullptr;
    CGQNXDevice* input = nullptr;
    std::vector<CGQNXInterrupt*> interrupts;
    std::string pending;
    bool ended = false;
    bool triggered = false;
    SGNalResConfig config;
    CGNalResManager* mgr = nullptr;

    IGNetServices* ns() { return useStack ? stack : nullptr; }

    // ---- IGNalResTrigger
    void triggerNal() override { triggered = true; }
    void raiseNalEvent(tZyUInt32 type, CZyByteStream const& data) override
    {
        line("res " + std::to_string(type) + " " + hex(data.getData(), data.getLength()));
    }
    tZyUInt32 getNsCapability(tZyUInt32 number) override { return stack->getCapability(number, 0); }
    void startRetryTimer(tZyUInt32 ms) override { retry->start(ms ? ms : 1, 0); }

    // ---- IGNsCallback
    void onNsSetEvent(tZyUInt32 type, tZyUInt32 length, tZyUInt8 const* data) override
    {
        line("event " + std::to_string(type) + " " + hex(data, length));
    }
    void onNsMessageReceived(DSYSMOSTTypes::MessageType* m) override { delete m; }
    void onNsServiceCycle(tZyUInt32) override {}
    void onNsMhpQueueEvent(tZyUInt32, tZyUInt16, tZyUInt8, tZyUInt8, tZyUInt16, tZyUInt8) override {}
    void onNsRequestService() override { stack->serviceCall(-1, 0); }
    tZyUInt16 onNsGetTime() override { return 0; }
    void onNsStartTimer(tZyUInt32) override {}
    void onNsStartMhpTimer(tZyUInt32) override {}
    void onNsError(tZyUInt32 code) override { line("error " + std::to_string(code)); }
    tZyUInt8 onNsFBlockChangeRequest(tZyUInt16, tZyUInt16, tZyUInt8) override { return 0xFF; }
    tZyUInt32 onNsGetFBlockKeys(tZyUInt32, tZyUInt8*, tZyUInt8, tZyUInt16, tZyUInt8* busy) override
    {
        *busy = 0;
        return 0;
    }
    int onNsCreateLLDTimer(void**) override { return -1; }
    int onNsCreateLLDDevice(int, int) override { return -1; }
    int onNsCreateLLDInterrupt(int number) override
    {
        auto* irq = new CGQNXInterrupt(number);
        irq->setGroup(1);
        conn->registerSource(irq, this, true);
        irq->attach();
        interrupts.push_back(irq);
        return irq->getCode();
    }
    void onNsUnmaskInterrupt(int code) override
    {
        for (CGQNXInterrupt* i : interrupts)
            if (i->getCode() == code)
                i->unmask();
    }
    void onNsRaisePulse(int) override {}
    void onNSLLDSuspendDevice(int) override {}
    void onNSLLDResumeDevice(int) override {}
    void* onNsAddPMHTTimer(void*) override { return nullptr; }
    void onNsControlMessagesMaySend() override {}
    tZyUInt32 onNsIsAlive() override { return 1; }

    // ---- the loop
    void onPulse(CGQNXPulse& s) override
    {
        if (&s == timer)
            stack->timerCall(s.getCode(), 0);
        else if (&s == retry)
            mgr->onJobTimeout();
        else if (&s != input)
            stack->lldCall(s.getCode(), 0);
        else
            ended = !readLines(0, pending, [this](const std::string& c) { command(c); });
    }
    void serve()
    {
        while (triggered)
        {
            triggered = false;
            mgr->runJobs();
        }
    }

    std::string resource(CGNalResource& r)
    {
        char b[96];
        snprintf(b, sizeof b, "id=%u conn=%02X related=%d key=%04X", unsigned(r.getID()), r.connectionID,
                 r.related ? int(r.related->getID()) : -1, r.fblockKey);
        std::string s = b;
        for (CGNalResSocket* k : r.getSockets())
        {
            snprintf(b, sizeof b, " [%u h=%02X l=%04X ", unsigned(k->getKind()), k->ns.handle, k->ns.label);
            s += b + hex(k->ns.channels.data(), k->ns.channels.size()) + "]";
        }
        return s;
    }

    // Commands, numbers in hex:
    //   init | start | nons | ns | queued
    //   source ID HEX [ADD] | sink ID HEX | release ID | releasesink ID | dealloc LABEL
    //   boundary B | ports | mutemode | partjob | sockets create|destroy KIND TYPE | packet SBC
    //   cleanup T | cancel | state ID | handle LABEL | config | bw SBC | name NAME
    //   remote LABEL             1 when the chip knows LABEL as another node's source
    //   im EVENT [HEX]           an intelligent-mute event
    //   trace                    the resource traces to the system log
    //   unexpected               a port answer to the running job
    void command(const std::string& c)
    {
        std::istringstream in(c);
        std::string verb, a, b, d;
        in >> verb;
        long r = -1;
        auto bytes = [](const std::string& h) { return unhex(h == "-" ? std::string() : h); };
        if (verb == "init")
            r = stack->initialise();
        else if (verb == "start")
            stack->startNetwork(2, 0), r = 0;
        else if (verb == "nons")
            useStack = false, r = 0;
        else if (verb == "ns")
            useStack = true, r = 0;
        else if (verb == "queued")
            r = mgr->getExecutor().getQueuedCount() + (mgr->getExecutor().getRunningJob() ? 100 : 0);
        else if (verb == "source" && in >> a >> b)
        {
            std::vector<uint8_t> ch = bytes(b), add;
            if (in >> d)
                add = bytes(d);
            CZyBuffer extra(0);
            if (!add.empty())
                extra.copyTo(add.data(), unsigned(add.size()), 0);
            r = mgr->addGetSourceJob(ns(), x(a), tZyUInt32(ch.size()), ch.data(), extra);
            line(std::string("triggered ") + (triggered ? "1" : "0"));
        }
        else if (verb == "sink" && in >> a >> b)
        {
            std::vector<uint8_t> ch = bytes(b);
            r = mgr->addGetSinkJob(ns(), x(a), tZyUInt32(ch.size()), ch.data());
        }
        else if (verb == "release" && in >> a)
            r = mgr->addReleaseResourceJob(ns(), x(a));
        else if (verb == "remote" && in >> a)
            r = stack->isRemoteSource(tZyUInt16(x(a))) ? 1 : 0;
        else if (verb == "releasesink" && in >> a)
            r = mgr->addReleaseSinkJob(ns(), x(a));
        else if (verb == "dealloc" && in >> a)
            mgr->addDeallocateChannelsJob(ns(), tZyUInt16(x(a))), r = 0;
        else if (verb == "boundary" && in >> a)
            mgr->addSetBoundaryJob(ns(), x(a)), r = 0;
        else if (verb == "ports")
            mgr->addPortJobs(ns()), r = 0;
        else if (verb == "mutemode")
            mgr->addSetMuteModeJob(ns()), r = 0;
        else if (verb == "partjob")
            mgr->addPartitionerJob(ns()), r = 0;
        else if (verb == "sockets" && in >> a >> b >> d)
        {
            if (a == "create")
                mgr->addCreateSocketsJobs(ns(), x(b), x(d));
            else
                mgr->addDestroySocketsJobs(ns(), x(b), x(d));
            r = mgr->getExecutor().getQueuedCount();
        }
        else if (verb == "packet" && in >> a)
            mgr->addCreatePacketJobs(ns(), tZyUInt8(x(a))), r = mgr->getExecutor().getQueuedCount();
        else if (verb == "cleanup" && in >> a)
            mgr->cleanupSockets(x(a)), r = 0;
        else if (verb == "cancel")
            mgr->cancelAllJobs(), r = 0;
        else if (verb == "state" && in >> a)
        {
            CGNalResource* res = mgr->getResourceID(x(a));
            if (res)
                line("state " + resource(*res));
            r = res ? 0 : 1;
        }
        else if (verb == "handle" && in >> a)
        {
            CZyByteStream out;
            r = mgr->getSourceHandle(tZyUInt8(x(a)), out);
            line("handle " + hex(out.getData(), out.getLength()));
        }
        else if (verb == "config")
        {
            std::vector<CGNalResManager::SResourceConfig> v;
            mgr->requestResourceConfig(v);
            std::string s = "config";
            for (auto& e : v)
            {
                char t[48];
                snprintf(t, sizeof t, " %u/%u/%u/%u", unsigned(e.id), e.bandwidth, e.inType, e.outType);
                s += t;
            }
            line(s);
            r = long(v.size());
        }
        else if (verb == "bw" && in >> a)
            r = mgr->getPacketBandwidth(tZyUInt8(x(a)));
        else if (verb == "im" && in >> a)
        {
            std::vector<uint8_t> d;
            if (in >> b)
                d = bytes(b);
            mgr->IntelligentMuteHandler(ns(), x(a), tZyUInt32(d.size()), d.empty() ? nullptr : d.data());
            r = 0;
        }
        else if (verb == "name" && in >> a)
            r = mgr->getResId(a.c_str());
        else if (verb == "trace")
            r = fwtest::setTraceLevels("sys_most_resource_",
                                       ZyTraceLevel::ERROR | ZyTraceLevel::WARNING | ZyTraceLevel::MESSAGE);
        else if (verb == "unexpected")
        {
            auto* job = dynamic_cast<IGNsStatusListener*>(mgr->getExecutor().getRunningJob());
            if (job)
                job->onNsPortStatus(0);
            r = job ? 1 : 0;
        }
        line("done " + std::to_string(r));
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))
    {
        fprintf(argc < 3 ? stderr : stdout, "usage: %s <device> <resource table> [subnet] [config]\n", argv[0]);
        return argc < 3 ? 2 : 0;
    }
    unsigned subnet = argc > 3 ? x(argv[3]) : 0x2000;
    CZyTraceHelper::getInstance();
    CZyTraceScopeManager::getInstance()->setSilent(false);
    void* lib = dlopen(MOST_RINGSTACK_PATH, RTLD_NOW | RTLD_LOCAL);
    auto create = lib ? reinterpret_cast<tGNetServicesCreate>(dlsym(lib, "most_ringstack_create")) : nullptr;
    if (!create)
    {
        fprintf(stderr, "%s: cannot load the stack: %s\n", argv[0], dlerror());
        return 1;
    }
    CGQNXChannel channel(true);
    channel.create();
    CGQNXConnection conn;
    conn.attach(channel);
    Harness h;
    // "T,F,C1,C2,B1,B2,audio,mute,imute": the configuration values the resources read.
    if (argc > 4)
    {
        unsigned v[9] = {0};
        sscanf(argv[4], "%x,%x,%x,%x,%x,%x,%x,%x,%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]);
        h.config.intelligentMute = tZyUInt16(v[8]);
        h.config.totalQuadlets = tZyUInt8(v[0]);
        h.config.mlbFrameSize = v[1];
        h.config.count1 = v[2];
        h.config.count2 = v[3];
        h.config.byteCount1 = tZyUInt8(v[4]);
        h.config.byteCount2 = tZyUInt8(v[5]);
        h.config.audioFromMost = tZyUInt8(v[6]);
        h.config.muteMode = v[7];
    }
    h.conn = &conn;
    h.stack = create(argv[1], tZyUInt16(subnet), &h);
    CGNalResManager* mgr = new CGNalResManager(h.config, h, &h);
    h.mgr = mgr;
    unsigned int refused = mgr->loadResourceTable(argv[2]);
    line("table " + std::to_string(refused) + " " + std::to_string(mgr->getResources().size()));
    h.timer = new CGQNXTimer();
    h.retry = new CGQNXTimer();
    h.input = new CGQNXDevice(1);
    h.input->setFd(0);
    conn.registerSource(h.timer, &h, true);
    conn.registerSource(h.retry, &h, true);
    conn.registerSource(h.input, &h, true);
    h.timer->start(2000, 2000);
    line("ready");
    while (!h.ended)
    {
        channel.process();
        h.serve();
    }
    h.input->setFd(-1);
    delete mgr;
    delete h.stack;
    conn.detach();
    channel.close();
    dlclose(lib);
    return 0;
}
