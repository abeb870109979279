// A framework process with Echo clients ("<role>.Echo", imported) in its
// service thread. Prints "ready" once started; commands on stdin, K being a
// client number: "new [ROLE]" (prints "client K"), "del K", "echo K TEXT",
// "big K N", "hold K", "release K", "bump K", "subscribe K", "where K"
// (prints "K stub <thread> <index>", the address its proxy sends to),
// "errors" (the receivers' deserialisation error count), "transports"
// (prints "transports tcp N ipc N mp N", the connected imports by
// transport), "ids" (prints "ids server L H client L H channels M S" for
// each connected import: its party ids' words and this process's master
// and sub channel), "quit". Even
// numbers live in one service thread, odd ones in another. With
// --no-serializer the import row cannot write requests; with --star the
// tables know only the role "*", so every role is imported by pattern.
// Everything a client sees is printed with its number first.
// With FWT_TRACE set in the environment every transport trace goes to the
// system log of the world.
#include "../fixture/EchoWire.hpp"

#include <interfaces/EchoClientBase.hpp>

#include <testkit/FrameworkProcess.hpp>

#include <transport/ZyDSIReceiverThread.hpp>

#include <corekit/ZyAutoLock.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace
{
unsigned short const kSender = 1, kService = 3;
// Clients take turns between two threads, so two clients have two proxies.
unsigned short const kThreads = 2;
char const* sRole = "Srv";

void say(std::string const& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class CClient : public CEchoClientBase
{
public:
    CClient(int number, char const* role) : CEchoClientBase(role), mNumber(std::to_string(number)) {}
    void componentConnected(CZyProxyBase&) override { say(mNumber + " connected"); }
    void componentDisconnected(CZyProxyBase&) override { say(mNumber + " disconnected"); }
    void responseEcho(CZyString const& text) override
    {
        if (text.getByteLength() > 64u)
            say(mNumber + " echo len " + std::to_string(text.getByteLength()));
        else
            say(mNumber + " echo " + text.getBuffer());
    }
    void responseHold(tZyUInt32 count) override { say(mNumber + " hold " + std::to_string(count)); }
    void responseInvalid(Echo::UpdateIdEnum id) override { say(mNumber + " invalid " + std::to_string(id)); }
    void requestEchoFailed(ZyServices::ResultType result) override
    {
        say(mNumber + " failed echo " + std::to_string(result));
    }
    void requestHoldFailed(ZyServices::ResultType result) override
    {
        say(mNumber + " failed hold " + std::to_string(result));
    }
    void onCounterUpdate(tZyUInt32 const& value, ZyServices::DataStateType const& state) override
    {
        say(mNumber + " counter " + std::to_string(value) + " state " + std::to_string(state));
    }

private:
    std::string mNumber;
};

// The clients of each thread, touched by that thread only.
std::map<int, std::unique_ptr<CClient>> sClients[kThreads];

std::map<int, std::unique_ptr<CClient>>& ownClients()
{
    return sClients[(CZyThread::currentContextID() - kService) % kThreads];
}

// In the client's thread; number is the new client's for "new".
void command(std::string const& line, int number)
{
    std::istringstream in(line);
    std::string verb;
    int k = -1;
    in >> verb;
    std::map<int, std::unique_ptr<CClient>>& clients = ownClients();
    if (verb == "new")
    {
        std::string role;
        in >> role;
        clients[number].reset(new CClient(number, role.empty() ? sRole : role.c_str()));
        say("client " + std::to_string(number));
        return;
    }
    in >> k;
    auto const it = clients.find(k);
    if (it == clients.end())
    {
        say("no client " + std::to_string(k));
        return;
    }
    CClient& c = *it->second;
    if (verb == "del")
    {
        clients.erase(it);
        say("deleted " + std::to_string(k));
    }
    else if (verb == "echo" || verb == "big")
    {
        std::string text;
        if (verb == "echo")
        {
            std::getline(in, text);
            if (!text.empty() && text[0] == ' ')
                text.erase(0, 1);
        }
        else
        {
            std::size_t n = 0;
            in >> n;
            text.assign(n, 'x');
        }
        int const sequence = c.getProxy()->requestEcho(c, CZyString(text.c_str()));
        if (sequence < 0)
            say(std::to_string(k) + " not sent");
    }
    else if (verb == "hold")
    {
        if (c.getProxy()->requestHold(c) < 0)
            say(std::to_string(k) + " not sent");
    }
    else if (verb == "release")
        c.getProxy()->requestRelease();
    else if (verb == "bump")
        c.getProxy()->requestBump();
    else if (verb == "subscribe")
        c.notifyOn(Echo::UPD_ID_counter, true);
    else if (verb == "where")
    {
        CZyComponentAddress const& stub = c.getProxy()->getStubAddress();
        say(std::to_string(k) + " stub " + std::to_string(stub.getContextID()) + " " + std::to_string(stub.getIndex()));
    }
    else
        say("unknown command " + verb);
}
} // namespace

int main(int argc, char** argv)
{
    bool viaSender = false;
    bool noSerializer = false;
    bool star = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::printf("usage: %s [--role NAME] [--via-sender] [--no-serializer] [--star] [framework options]\n",
                        argv[0]);
            return 0;
        }
        if (std::strcmp(argv[i], "--role") == 0 && i + 1 < argc)
            sRole = argv[++i];
        else if (std::strcmp(argv[i], "--via-sender") == 0)
            viaSender = true;
        else if (std::strcmp(argv[i], "--no-serializer") == 0)
            noSerializer = true;
        else if (std::strcmp(argv[i], "--star") == 0)
            star = true;
        else if (std::strncmp(argv[i], "--", 2) != 0 || std::strchr(argv[i], '=') == nullptr)
        {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    std::string const name = std::string(star ? "*" : sRole) + ".Echo";
    CZyComponentRegistry::CZyEntry const entries[] = {
        {name.c_str(), CZyComponentAddress(kSender, 1), -1, false, true, 1, 0, true, true, viaSender, false}};
    SZyDSIImportEntry imports[] = {echowire::importRow(name.c_str(), 1, !noSerializer)};
    ZyApplication::SZyDSIConfig dsi = {nullptr, 0u, imports, 1u, kSender};
    CZyComponentMux::tCreator const creators[] = {nullptr};

    fwtest::SProcessSetup setup;
    setup.processName = "fwt_client";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"ClientThread", kService, fwtest::defaultParam(), ""},
                  {"ClientThread2", kService + 1, fwtest::defaultParam(), ""},
                  {"DSITCPReceive", kService + 2, fwtest::defaultParam(), ""},
                  {"DSIIPCReceive", kService + 3, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"ClientThread", creators, 1}, {"ClientThread2", creators, 1}};
    setup.registry = CZyComponentRegistry(entries, 1);
    setup.dsi = &dsi;
    if (std::getenv("FWT_TRACE") != nullptr)
        fwtest::setTraceLevels("sys_orvex_comm_dsi", 0xFF);
    fwtest::CFrameworkProcess process(setup);
    if (!process.start())
        return process.stop() == 0 ? 1 : 255;
    say("ready");
    std::string line;
    int next = 0;
    while (std::getline(std::cin, line) && line != "quit")
    {
        // "new" goes to the thread of the next number, the rest to the client's.
        std::istringstream in(line);
        std::string verb;
        int k = next;
        in >> verb;
        if (verb == "errors")
        {
            say("errors " + std::to_string(CZyDSIReceiverBaseThread::getDeserializationErrorCount()));
            continue;
        }
        if (verb == "transports")
        {
            // The connected imports by transport.
            CZyDSICommunicationData* const data = CZyDSICommunicationData::getInstance();
            int tcp = 0, ipc = 0, mp = 0;
            {
                TZyAutoLock<CZyMutex> guard(data->mImportLock);
                for (CZyDSICommunicationData::sImportDescription const& d : data->mImports)
                    (d.tcp ? tcp : d.ipc ? ipc : mp) += 1;
            }
            CZyDSICommunicationData::releaseInstance();
            say("transports tcp " + std::to_string(tcp) + " ipc " + std::to_string(ipc) + " mp " + std::to_string(mp));
            continue;
        }
        if (verb == "ids")
        {
            CZyDSICommunicationData* const data = CZyDSICommunicationData::getInstance();
            {
                TZyAutoLock<CZyMutex> guard(data->mImportLock);
                for (CZyDSICommunicationData::sImportDescription const& d : data->mImports)
                    say("ids server " + std::to_string(d.serverID.low) + " " + std::to_string(d.serverID.high) +
                        " client " + std::to_string(d.clientID.low) + " " + std::to_string(d.clientID.high) +
                        " channels " + std::to_string(data->mMasterChannelID.load()) + " " +
                        std::to_string(data->mSubChannelID.load()));
            }
            CZyDSICommunicationData::releaseInstance();
            say("ids end");
            continue;
        }
        if (verb == "new")
            ++next;
        else
            in >> k;
        unsigned short const thread = static_cast<unsigned short>(kService + (k < 0 ? 0 : k) % kThreads);
        fwtest::runInThread(thread, [&line, k] { command(line, k); });
    }
    for (unsigned short i = 0; i < kThreads; ++i)
        fwtest::runInThread(static_cast<unsigned short>(kService + i), [] { ownClients().clear(); });
    int const rc = process.stop();
    say("exit " + std::to_string(rc));
    return rc == 0 ? 0 : 1;
}
