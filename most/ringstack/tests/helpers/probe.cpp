// Test program: the NAL's side of the ring-stack stand-in. It loads
// libmost_ringstack with dlopen, implements the NAL callback interface on a
// CGQNXChannel loop (the LLD interrupt the stack asks for, the 2 s timer
// call), keeps a packetizer on the stack and routes received messages
// through a sink table.
//   most_ringstack_probe <device> [subnet]
// Output, one a line: "event <type> <hex>", "message type=T tgt=XXXX src=XXXX
// fb=XX inst=XX func=XXXX op=X info=N handle=N payload=<hex>", "status
// <callback> <status> <info hex>", "change <dev> <key> <new>", "pk ...",
// "done <result>" after each command (see command()).
#include <ProbeText.hpp>

#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/GNalMsgSinkTable.hpp>
#include <most/GNalPacketizer.hpp>
#include <most/GQNXChannel.hpp>
#include <most/IGNetServices.hpp>

#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

typedef DSYSMOSTTypes::MessageType tMessage;

// Reads hexadecimal, as command numbers are written: "100" gives 256. Text without a leading hex
// digit gives 0.
unsigned x(const std::string& t)
{
    return unsigned(strtoul(t.c_str(), nullptr, 16));
}

// The tests compare these lines as a whole, so field names, widths and the single blanks between
// them are part of the interface.
std::string describe(const tMessage& m)
{
    char head[160];
    snprintf(head, sizeof head,
             "type=%u tgt=%04X src=%04X fb=%02X inst=%02X func=%04X op=%X info=%u handle=%u payload=",
             unsigned(m.transmissionType), unsigned(m.targetAddress), unsigned(m.sourceAddress), unsigned(m.fblockID),
             unsigned(m.instanceID), unsigned(m.functionID), unsigned(m.opType),
             unsigned(DSYSMOSTTypes::getRXTransmissionInfo(m)), unsigned(m.handle));
    return head + hex(m.payload.getData(), m.payload.getSize());
}

// The local client's subnet: what arrives for it is printed.
struct PrintSink : IGNalMsgSink
{
    // Owns the message from here on and frees it once it is printed.
    tZyUInt32 processMessage(tMessage* m) override
    {
        line("message " + describe(*m));
        delete m;
        return MSG_TAKEN;
    }
};

// One object plays all the parts the stack talks to: it receives the stack's events and operation
// results, and also the pulses that drive the stack and the commands from standard input.
struct Harness : IGNsCallback, IGQNXPulseHandler, IGNsStatusListener
{
    CGQNXConnection* conn = nullptr;
    IGNetServices* stack = nullptr;
    CGQNXTimer* timer = nullptr;
    CGQNXDevice* input = nullptr;
    std::vector<CGQNXInterrupt*> interrupts;
    std::string pending;
    // Set once readLines returns false; the loop in main runs until then.
    bool ended = false;
    // FBlock in the high byte, instance in the low one: 2201 is FBlock 0x22, instance 0x01.
    std::vector<uint16_t> keys;
    CGNalPacketizer packetizer;
    CGNalMsgSinkTable sinks;
    PrintSink printer;
    // Held by pointer because the stack keeps a socket's address until its answer comes, and plain
    // elements would move when the vector grows. Entries are never removed, not even by destroy,
    // so the index used in commands stays valid.
    std::vector<std::unique_ptr<SGNsSocket>> sockets;
    // Taken from the latest connect or disconnect answer and sent along with the next such
    // request; 0xFF until the first answer.
    tZyUInt8 connectionID = 0xFF;

    // ---- IGNsCallback
    void onNsSetEvent(tZyUInt32 type, tZyUInt32 length, tZyUInt8 const* data) override
    {
        line("event " + std::to_string(type) + " " + hex(data, length));
    }
    void onNsMessageReceived(tMessage* m) override
    {
        // Packetizer messages go to the packetizer, as the NAL does.
        if (m->transmissionType == DSYSMOSTTypes::TRANSMISSION_PACKETIZER)
        {
            // Information and payload are turned into text before the packetizer gets the message,
            // so the line shows it as it arrived, whatever the packetizer then does with it.
            std::string what = "pk rx info=" + std::to_string(DSYSMOSTTypes::getRXTransmissionInfo(*m));
            std::string payload = hex(m->payload.getData(), m->payload.getSize());
            tZyUInt32 a = packetizer.processMessage(m);
            line(what + " answer=" + std::to_string(a) + " payload=" + payload);
            // An answer of 0 means the message ends here and must be freed. Otherwise it goes on
            // to route, as data for a local source does, and the sink there takes it over.
            if (!a)
            {
                delete m;
                return;
            }
        }
        route(m);
    }
    void route(tMessage* m)
    {
        // Only the top four bits pick the sink, so 0x2000 and 0x2001 both reach the one entered
        // for subnet 0x2000. Without a sink the message is printed as unrouted and freed here, so
        // route uses it up either way.
        IGNalMsgSink* sink = sinks.find(tZyUInt16(m->targetAddress & 0xF000u));
        if (sink)
            sink->processMessage(m);
        else
        {
            line("unrouted " + describe(*m));
            delete m;
        }
    }
    void onNsServiceCycle(tZyUInt32) override {}
    void onNsMhpQueueEvent(tZyUInt32, tZyUInt16, tZyUInt8, tZyUInt8, tZyUInt16, tZyUInt8) override {}
    // Serves the stack at once, inside its own callback, instead of through a pulse; -1 stands in
    // for a pulse code.
    void onNsRequestService() override { stack->serviceCall(-1, 0); }
    tZyUInt16 onNsGetTime() override { return 0; }
    void onNsStartTimer(tZyUInt32) override {}
    void onNsStartMhpTimer(tZyUInt32) override {}
    void onNsError(tZyUInt32 code) override { line("error " + std::to_string(code)); }
    // Accepts with 0 only a key that is in the list, and leaves the list itself alone. With key
    // 2201 present, changing 2201 to instance 00 gives 0xFD, a request for 2202 gives 0xFE because
    // the FBlock is known under another instance, and one for 4401 gives 0xFF.
    tZyUInt8 onNsFBlockChangeRequest(tZyUInt16 device, tZyUInt16 key, tZyUInt8 newInstance) override
    {
        char b[64];
        snprintf(b, sizeof b, "change %04X %04X %02X", device, key, newInstance);
        line(b);
        if (newInstance == 0 || newInstance == 0xFF)
            return 0xFD;
        bool fblock = false;
        for (uint16_t k : keys)
        {
            if (k == key)
                return 0;
            fblock = fblock || (k >> 8) == (key >> 8);
        }
        return fblock ? 0xFE : 0xFF;
    }
    // Writes whole keys only, two bytes each with the FBlock first, and returns the bytes used.
    // With three keys and room for 5 bytes, two keys are written and the result is 4.
    tZyUInt32 onNsGetFBlockKeys(tZyUInt32 maxLength, tZyUInt8* buffer, tZyUInt8, tZyUInt16, tZyUInt8* busy) override
    {
        *busy = 0;
        tZyUInt32 n = 0;
        for (uint16_t k : keys)
        {
            if (n + 2 > maxLength)
                break;
            // A null buffer only counts; the limit of maxLength still applies.
            if (buffer)
            {
                buffer[n] = uint8_t(k >> 8);
                buffer[n + 1] = uint8_t(k);
            }
            n += 2;
        }
        return n;
    }
    // No timer is offered here; the harness calls the stack from its own periodic timer in
    // onPulse.
    int onNsCreateLLDTimer(void**) override { return -1; }
    int onNsCreateLLDDevice(int, int) override { return -1; }
    // The returned code is the stack's name for this interrupt: onPulse hands the same code to
    // lldCall, and onNsUnmaskInterrupt looks the object up by it, not by the interrupt number.
    int onNsCreateLLDInterrupt(int number) override
    {
        auto* irq = new CGQNXInterrupt(number);
        irq->setGroup(1);
        conn->registerSource(irq, this, true);
        irq->attach();
        interrupts.push_back(irq);
        line("interrupt " + std::to_string(number));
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

    // ---- IGNsStatusListener
    void status(const char* name, tZyUInt32 st, CZyByteStream const* info)
    {
        // Without info the line still ends in a blank, as in "status port 0 ". The tests look for
        // that exact text, so the blank must stay.
        line(std::string("status ") + name + " " + std::to_string(st) + " " +
             (info ? hex(info->getData(), info->getLength()) : std::string()));
    }
    void onNsSocketStatus(tZyUInt32 st, CZyByteStream const& info) override { status("socket", st, &info); }
    void onNsConnectStatus(tZyUInt32 st, CZyByteStream const& info, tZyUInt8 id) override
    {
        // Kept whatever the status is, so an answer without data puts it back to 0xFF.
        connectionID = id;
        status("connect", st, &info);
    }
    void onNsPortStatus(tZyUInt32 st) override { status("port", st, nullptr); }
    void onNsBoundaryStatus(tZyUInt32 st) override { status("boundary", st, nullptr); }
    void onNsMuteModeStatus(tZyUInt32 st) override { status("mutemode", st, nullptr); }
    void onNsMuteConnectionStatus(tZyUInt32 st) override { status("mute", st, nullptr); }
    void onNsDeMuteConnectionStatus(tZyUInt32 st) override { status("demute", st, nullptr); }
    void onNsGetSourceStatus(tZyUInt32 st) override { status("getsource", st, nullptr); }
    void onNsDeallocateChannelsStatus(tZyUInt32 st, CZyByteStream const& info) override
    {
        status("dealloc", st, &info);
    }

    // ---- the loop
    void onPulse(CGQNXPulse& s) override
    {
        // Sources are told apart by address: first the timer, then the command input, and whatever
        // is left is an interrupt the stack asked for. A further kind of source needs its own test
        // before the last case.
        if (&s == timer)
        {
            stack->timerCall(s.getCode(), 0);
            return;
        }
        if (&s != input)
        {
            stack->lldCall(s.getCode(), 0);
            return;
        }
        // Commands run inside this pulse, on the same loop that serves the stack, so an answer
        // needing another pulse is printed only after the command's "done" line.
        ended = !readLines(0, pending, [this](const std::string& c) { command(c); });
    }

    // Builds a message on the heap that the caller then owns. The "send" command frees it after
    // the transmit, while "pk send" passes it to the packetizer.
    static tMessage* message(unsigned type, unsigned target, unsigned source, unsigned fb, unsigned inst, unsigned func,
                             unsigned op, unsigned txc, unsigned handle, const std::string& data)
    {
        auto* m = new tMessage();
        m->transmissionType = DSYSMOSTTypes::eTransmissionType(type);
        // With a control value of 0 the transmission info stays as the constructor left it.
        if (txc)
            m->transmissionInfo = DSYSMOSTTypes::TransmissionVariant(DSYSMOSTTypes::TRANSMISSION_TAG_TX_CONTROL, txc);
        m->targetAddress = tZyUInt16(target);
        m->sourceAddress = tZyUInt16(source);
        m->fblockID = tZyUInt8(fb);
        m->instanceID = tZyUInt8(inst);
        m->functionID = tZyUInt16(func);
        m->opType = tZyUInt8(op);
        m->handle = handle;
        std::vector<uint8_t> p = unhex(data);
        if (!p.empty())
            m->payload.copyTo(p.data(), unsigned(p.size()), 0);
        return m;
    }

    void packetizerState()
    {
        // Prints one line per connection, and none at all if there is no connection. Pending
        // messages are marked p and blocked ones b, each in its list's order. The address after
        // the @ is decimal, unlike the target field: 257 is 0x0101.
        for (const CGNalPacketizerConnection& c : packetizer.getConnections())
        {
            char b[160];
            snprintf(b, sizeof b, "pk conn fb=%02X inst=%02X state=%u target=%04X pending=%zu blocked=%zu",
                     c.getFBlockID(), c.getInstanceID(), c.getState(), c.getTargetAddress(),
                     c.getPendingMessages().size(), c.getBlockedMessages().size());
            std::string s = b;
            for (const tMessage* m : c.getPendingMessages())
                s += " p:" + hex(m->payload.getData(), m->payload.getSize()) + "@" + std::to_string(m->targetAddress);
            for (const tMessage* m : c.getBlockedMessages())
                s += " b:" + hex(m->payload.getData(), m->payload.getSize()) + "@" + std::to_string(m->targetAddress);
            line(s);
        }
    }

    // Commands, numbers in hex:
    //   init | start | shutdown | stopns | coding | codingreset | version | followup
    //   fwd3 | fwdh | fwdi | fwd43 | config N | cap N | ready | remote LABEL
    //   keys KKKK,KKKK,...     the local FBlock keys
    //   send TYPE TARGET FB INST FUNC OP TXC HEX
    //   socket out|in BW [LABEL] | destroy IDX | connect IN OUT | disconnect IN OUT
    //   dealloc LABEL | getsource LABEL | boundary B | port [end]
    //   pk send TARGET SOURCE FB INST FUNC HANDLE HEX[,HEX...] | pk registry KEY:ADDR,... | pk config N
    //   pk state
    void command(const std::string& c)
    {
        std::istringstream in(c);
        std::string verb, a, b, d, e, f, g, h, i;
        in >> verb;
        // Stays -1 for an unknown verb, a missing argument or a socket index out of range, so the
        // waiting test still gets its "done" line.
        long r = -1;
        if (verb == "init")
            r = stack->initialise();
        else if (verb == "start")
            stack->startNetwork(2, 0), r = 0;
        else if (verb == "shutdown")
            stack->shutdownNetwork(), r = 0;
        else if (verb == "stopns")
            stack->stopNetServices(), r = 0;
        else if (verb == "coding")
            stack->readCodingErrors(), r = 0;
        else if (verb == "codingreset")
            stack->resetCodingErrors(), r = 0;
        else if (verb == "version")
            stack->requestVersionInfo(), r = 0;
        else if (verb == "followup")
            stack->netOnFollowUp(), r = 0;
        else if (verb == "fwd3")
            stack->forward3(1, 2), r = 0;
        else if (verb == "fwdh")
            stack->forwardH(1, 2), r = 0;
        else if (verb == "fwdi")
        {
            // This call takes a pointer, so the value needs a variable of its own.
            tZyUInt8 v = 1;
            stack->forwardI(&v);
            r = 0;
        }
        else if (verb == "fwd43")
            stack->forward43(1, 2, 3, 4), r = 0;
        else if (verb == "config" && in >> a)
            stack->setConfigurationStatus(x(a)), r = 0;
        else if (verb == "cap" && in >> a)
            r = stack->getCapability(x(a), 0);
        else if (verb == "ready")
            r = long(stack->isControlReady()) * 10 + long(stack->isAsyncReady());
        else if (verb == "remote" && in >> a)
            r = stack->isRemoteSource(tZyUInt16(x(a))) ? 1 : 0;
        else if (verb == "retry")
            r = long(stack->getRetryTime()) * 10 + stack->getRetryCount();
        else if (verb == "errors")
            r = stack->getSourceInitError(0, 0) + stack->getSinkDeInitError(0, 0);
        else if (verb == "keys")
        {
            // The new list replaces the old one; "keys" without an argument leaves the node with
            // no FBlocks.
            keys.clear();
            std::string k;
            in >> k;
            std::istringstream ks(k);
            while (std::getline(ks, a, ','))
                keys.push_back(uint16_t(x(a)));
            r = 0;
        }
        else if (verb == "send" && in >> a >> b >> d >> e >> f >> g >> h)
        {
            in >> i;
            // The payload is optional and stays empty if left out. Source 0x2000 and handle 0 are
            // fixed, and the message is freed when this branch ends, after transmit has returned.
            std::unique_ptr<tMessage> m(message(x(a), x(b), 0x2000, x(d), x(e), x(f), x(g), x(h), 0, i));
            r = stack->transmit(*m);
        }
        else if (verb == "socket" && in >> a >> b)
        {
            std::unique_ptr<SGNsSocket> s(new SGNsSocket());
            s->direction = a == "out" ? SGNsSocket::DIRECTION_OUT : SGNsSocket::DIRECTION_IN;
            s->bandwidth = tZyUInt8(x(b));
            if (in >> d)
                s->label = tZyUInt16(x(d));
            // Stored before the request goes out, because the stack must be given the address of
            // the object that stays. An index is therefore used up even if the create is refused:
            // the first socket command makes index 0, the next index 1.
            sockets.push_back(std::move(s));
            r = stack->createSocket(*sockets.back(), tZyUInt32(sockets.size()), this);
        }
        else if ((verb == "destroy" || verb == "configure") && in >> a && x(a) < sockets.size())
            r = verb == "destroy" ? stack->destroySocket(*sockets[x(a)], 0, this)
                                  : stack->configureSocket(*sockets[x(a)], 0, this);
        else if ((verb == "connect" || verb == "disconnect") && in >> a >> b && x(a) < sockets.size() &&
                 x(b) < sockets.size())
            r = verb == "connect" ? stack->connectSockets(connectionID, *sockets[x(a)], *sockets[x(b)], this)
                                  : stack->disconnectSockets(connectionID, *sockets[x(a)], *sockets[x(b)], this);
        else if (verb == "label" && in >> a && x(a) < sockets.size())
            r = sockets[x(a)]->label;
        else if (verb == "dealloc" && in >> a)
            r = stack->deallocateChannels(tZyUInt16(x(a)), this);
        else if (verb == "getsource" && in >> a)
            r = stack->remoteGetSource(tZyUInt16(x(a)), this);
        else if (verb == "boundary" && in >> a)
            r = stack->setBoundary(tZyUInt8(x(a)), this);
        else if (verb == "port")
        {
            // "port end": the job ends before the answer comes.
            r = stack->openPort(this);
            // The request is already on its way when the job ends, so the result is still that of
            // openPort, but its later answer finds no entry and prints nothing.
            if (in >> a && a == "end")
                stack->onJobEnd(this);
        }
        else if (verb == "pk" && in >> a)
        {
            if (a == "send" && in >> b >> d >> e >> f >> g >> h)
            {
                // One message per payload of the list, in one go.
                in >> i;
                std::istringstream ps(i);
                std::string p;
                // "41,42,43,44" makes four messages of packetizer type with operation C, queued
                // before the loop can handle any answer. Only the last result is kept for the
                // "done" line. The messages are not freed here.
                while (std::getline(ps, p, ','))
                    r = packetizer.processMessage(message(4, x(b), x(d), x(e), x(f), x(g), 0xC, 0, x(h), p));
                packetizerState();
            }
            else if (a == "registry")
            {
                // Built anew for each command, so the list given is the whole registry and not an
                // addition to the earlier one.
                CGFBlockEntryTable t;
                std::string list;
                in >> list;
                std::istringstream ls(list);
                while (std::getline(ls, b, ','))
                {
                    // An item such as 3101:0102 places FBlock 0x31, instance 0x01 at address
                    // 0x0102. Items without a colon are skipped.
                    size_t colon = b.find(':');
                    if (colon != std::string::npos)
                        t.insert(SFBlockEntry(SFBlockEntry::NO_CLIENT, tZyUInt16(x(b.substr(0, colon))),
                                              tZyUInt16(x(b.substr(colon + 1))), 1));
                }
                packetizer.setRegistry(t);
                // Printed right after the change, as a new registry can move connections and their
                // queued messages to another device.
                packetizerState();
                r = 0;
            }
            else if (a == "config" && in >> b)
                packetizer.setConfigurationStatus(x(b)), r = 0;
            else if (a == "state")
                packetizerState(), r = 0;
        }
        // Comes last, after what the command itself printed, so a test that has read it knows the
        // call has returned. It does not mean that an operation is complete: that is told by a
        // later status or event line.
        line("done " + std::to_string(r));
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The count is tested first, so argv[1] is read only if it is there. A missing device is an
    // error with exit code 2 and the usage on stderr; a call for help prints it on stdout and ends
    // with 0.
    if (argc < 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))
    {
        fprintf(argc < 2 ? stderr : stdout, "usage: %s <device> [subnet]\n", argv[0]);
        return argc < 2 ? 2 : 0;
    }
    // Given in hex like the command arguments. It sets the sink and the stack's subnet, but not
    // the 0x2000 that "send" puts in as source.
    unsigned subnet = argc > 2 ? x(argv[2]) : 0x2000;
    CZyTraceHelper::getInstance();
    CZyTraceScopeManager::getInstance()->setSilent(false);
    // RTLD_NOW makes an unresolved function fail here rather than in the middle of a test, and
    // RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    void* lib = dlopen(MOST_RINGSTACK_PATH, RTLD_NOW | RTLD_LOCAL);
    // If the library did not load, dlsym is skipped, so the message below covers both failures and
    // dlerror still holds the reason.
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
    h.conn = &conn;
    // Entered before the stack exists, so even the first message for the subnet finds its sink.
    h.sinks.insert(tZyUInt16(subnet), &h.printer);
    h.stack = create(argv[1], tZyUInt16(subnet), &h);
    h.packetizer.setNetServices(h.stack);
    h.timer = new CGQNXTimer();
    h.input = new CGQNXDevice(1);
    // Descriptor 0 is standard input, where the commands come from.
    h.input->setFd(0);
    conn.registerSource(h.timer, &h, true);
    conn.registerSource(h.input, &h, true);
    // First after 2000 ms and then every 2000 ms; each pulse becomes a timerCall in onPulse.
    h.timer->start(2000, 2000);
    // The tests wait for this line before they send a command, so it must follow the registration
    // of the input and the creation of the stack.
    line("ready");
    while (!h.ended)
        channel.process();
    h.input->setFd(-1);
    // The packetizer has to let go of the stack before the stack is deleted, since it outlives it
    // as a member of the harness.
    h.packetizer.setNetServices(nullptr);
    delete h.stack;
    conn.detach();
    channel.close();
    // Unloaded last, because the stack's code, its destructor included, lives in this library.
    dlclose(lib);
    return 0;
}
