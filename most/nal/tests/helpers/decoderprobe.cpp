// Test program: a NAL's IPC decoder on its own event channel.
//   most_nal_decoderprobe <base> [v1|v2] [long]
// Prints "init <result>", then one line per NAL event ("event <type> <hex>",
// "event2 <type> <hex>") and per message ("message src=XXXX fb=XX inst=XX
// func=XXXX op=X info=N payload=<hex>"). Commands on stdin, one a line:
// "addfb FB INST", "res NAME", "unres NAME", "send TARGET FB INST FUNC OP HEX"
// (numbers in hex), "fullwait MS" (the wait for a full control channel, in
// decimal), each answered "done <result>".
#include "../ProbeText.hpp"

#include <most/GIpcDecoder.hpp>
#include <most/GQNXChannel.hpp>

#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

struct Nal : IGIpcDecoderCallback, IGQNXPulseHandler
{
    CGIpcDecoder* decoder = nullptr;
    CGQNXPulse* control = nullptr;
    CGQNXPulse* input = nullptr;
    std::string pending;
    bool ended = false;

    void onIpcDecoderSetEvent(int type, const uint8_t* data, size_t n) override
    {
        line("event " + std::to_string(type) + " " + hex(data, n));
    }
    void onIpcDecoderSetEvent2(int type, const uint8_t* data, size_t n) override
    {
        line("event2 " + std::to_string(type) + " " + hex(data, n));
    }
    void onIpcDecoderMessageReceived(const CGMOSTRXMessage& m) override
    {
        const CZyBuffer& p = m.getPayload();
        std::vector<uint8_t> bytes(p.getSize());
        if (!bytes.empty())
            p.copyFrom(bytes.data(), unsigned(bytes.size()), 0);
        char head[128];
        snprintf(head, sizeof head,
                 "message src=%04X fb=%02X inst=%02X func=%04X op=%X info=%u payload=", unsigned(m.getSourceAddress()),
                 unsigned(m.getFBlockID()), unsigned(m.getInstanceID()), unsigned(m.getFunctionID()),
                 unsigned(m.getOpType()), unsigned(m.getTransmissionInfo()));
        line(head + hex(bytes.data(), bytes.size()));
    }
    void command(const std::string& c)
    {
        std::istringstream in(c);
        std::string verb, a, b, d, e, f, data;
        in >> verb;
        auto x = [](const std::string& t) { return unsigned(strtoul(t.c_str(), nullptr, 16)); };
        int r = -1;
        if (verb == "addfb" && in >> a >> b)
            r = decoder->requestAddFBlock(uint8_t(x(a)), uint8_t(x(b)));
        else if (verb == "res" && in >> a)
        {
            const uint8_t ch[2] = {0x10, 0x20};
            const uint8_t second[1] = {0x30};
            r = decoder->requestInitResource(a.c_str(), ch, 2, second, 1);
        }
        else if (verb == "fullwait" && in >> a)
        {
            decoder->setFullWait(atoi(a.c_str()));
            r = 0;
        }
        else if (verb == "unres" && in >> a)
            r = decoder->requestReleaseResource(a.c_str());
        else if (verb == "send" && in >> a >> b >> d >> e >> f)
        {
            in >> data;
            auto p = unhex(data);
            r = decoder->sendMessage(uint16_t(x(a)), uint8_t(x(b)), uint8_t(x(d)), uint16_t(x(e)), uint8_t(x(f)),
                                     p.data(), uint16_t(p.size()))
                    ? 0
                    : 3;
        }
        line("done " + std::to_string(r));
    }
    void onPulse(CGQNXPulse& s) override
    {
        if (&s == control)
        {
            decoder->processControlChannel();
            return;
        }
        ended = !readLines(0, pending, [this](const std::string& c) { command(c); });
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))
    {
        fprintf(argc < 2 ? stderr : stdout, "usage: %s <base> [v1|v2] [long]\n", argv[0]);
        return argc < 2 ? 2 : 0;
    }
    bool v1 = !(argc > 2 && !strcmp(argv[2], "v2"));
    bool longHeader = argc > 3 && !strcmp(argv[3], "long");
    CZyTraceHelper::getInstance();
    CZyTraceScopeManager::getInstance()->setSilent(false);
    Nal nal;
    CGIpcDecoder decoder(v1, longHeader, &nal);
    nal.decoder = &decoder;
    int r = decoder.init(argv[1]);
    line("init " + std::to_string(r));
    CGQNXChannel channel(true);
    channel.create();
    CGQNXConnection conn;
    conn.attach(channel);
    auto* control = new CGQNXDevice(1);
    control->setFd(decoder.getControlFd());
    auto* input = new CGQNXDevice(1);
    input->setFd(0);
    nal.control = control;
    nal.input = input;
    conn.registerSource(control, &nal, true);
    conn.registerSource(input, &nal, true);
    while (!nal.ended)
        channel.process();
    // The decoder owns its descriptor.
    control->setFd(-1);
    input->setFd(-1);
    return 0;
}
