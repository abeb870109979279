// someip-user: a test-only user of the SOME/IP library, with service
// discovery on, driven by lines on its standard input and printing one line
// per callback on its standard output. Prints "ready" once it reads.
#include <someip/Dispatcher.hpp>
#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>
#include <someip/SomeIPProtocolAdapter.hpp>

#include "ToolOptions.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace SomeIP;
using someip_tools::number;

namespace
{

const char* kUsage =
    "usage: someip-user -c FILE [-v N]\n"
    "  -c FILE  SOME/IP configuration (the discovery daemon is its 65535 65535 line)\n"
    "  -v N     the library's log verbosity on stderr (default 1)\n"
    "Commands, one a line on stdin (numbers decimal or 0x hex, payloads hex):\n"
    "  offer S I | stopoffer S I             a server of service S, instance I\n"
    "  accept | reject                       answer to subscribers of the servers (default accept)\n"
    "  event S I E HEX                       notification E to the subscribers of S/I\n"
    "  find S I MAJOR MINOR | stopfind S I MAJOR MINOR\n"
    "  connect S I                           the client of S to the resolved instance I\n"
    "  call S M HEX                          a request of method M by the client of S\n"
    "  subscribe S G | stopsubscribe S G     event group G, over the client's connections\n"
    "Lines printed: resolved S I TCP UDP, stopped S I, connected S I, response S M HEX,\n"
    "  ack G S I, nack G S I, event S E HEX, subscriber SESSION G UDP TCP, policy accept|reject;\n"
    "  failures and bad lines: unresolved, connectfailed, offerfailed, callfailed, error, bad, unknown.\n";

// The one client id of this process: find, stopfind, the local client configuration and the
// requests all use it.
const unsigned short kClientId = 0x0100;

// Held for a whole line, so output from different threads cannot mix within one. The flush in say
// lets a driver on a pipe see each line at once.
std::mutex gOut;
void say(const std::string& line)
{
    std::lock_guard<std::mutex> g(gOut);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Two lowercase digits per byte, high half first: the bytes 10 and 255 give "0aff". No bytes give
// "-", so a printed line keeps its number of fields.
std::string hex(const unsigned char* p, unsigned int n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i)
    {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s.empty() ? "-" : s;
}

// The reverse of hex: "0aff" gives 10 and 255, and "-" gives no bytes. An odd number of digits
// fails. On failure out may already hold the pairs before the bad one, so callers use it only when
// the result is true.
bool unhex(const std::string& s, std::vector<unsigned char>& out)
{
    out.clear();
    if (s == "-")
        return true;
    if (s.size() % 2)
        return false;
    for (size_t i = 0; i < s.size(); i += 2)
    {
        char* end = nullptr;
        const std::string b = s.substr(i, 2);
        const unsigned long v = std::strtoul(b.c_str(), &end, 16);
        // strtoul stops at the first character that is not a hex digit, so "0g" leaves end on the
        // g.
        if (*end)
            return false;
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

std::string text(const CIPTuple& t)
{
    char b[CIPTuple::DUMP_SIZE];
    return t.dump(b);
}

// Skips the 16 bytes of SOME/IP header: a message of 20 bytes prints its last 4. The test comes
// first because n is unsigned and n - 16 would wrap for a shorter message.
std::string payloadOf(CSomeIPMessage* msg)
{
    const unsigned int n = msg->getBytesWritten();
    return n > 16 ? hex(msg->getBytes() + 16, n - 16) : "-";
}

// Server and User need each other: Server keeps a User reference here, and its methods that call
// User are defined below, once User is complete.
class User;

// One offered instance. It echoes requests itself, but passes subscriptions to User, which holds
// the accept or reject policy and fills mSubscribers.
class Server : public CServer
{
public:
    Server(User& u, unsigned short s, unsigned short i) : mUser(u), mService(s), mInstance(i) { mpSession = &mSession; }
    void handleRequest(CSomeIPMessage* msg) override;
    void handleSubscribeEventGroupRequest(unsigned short session, unsigned short group, const CIPTuple& udp,
                                          const CIPTuple& tcp) override;
    void handleStopSubscribeEventGroupRequest(unsigned short session, unsigned short) override
    {
        // Destroys the handle of that session, so later events skip it; an unknown session changes
        // nothing.
        mSubscribers.erase(session);
    }

    User& mUser;
    unsigned short mService;
    unsigned short mInstance;
    CSomeIPSession mSession;
    // Keyed by the subscription session, and filled only after the connection to the subscriber
    // was made. The group is not kept, so an event goes to all sessions of the instance, whatever
    // group they asked for.
    std::map<unsigned short, std::unique_ptr<CSubscriberHandle<CSomeIPProtocolAdapter>>> mSubscribers;
};

// The client side of one service. Resolved instances gather in mFound, connect puts one of them
// into mConn, and call and subscribe then use that connection. The callbacks turn into output
// lines.
class Client : public CClient
{
public:
    Client(CSomeIPProtocolAdapter& a, unsigned short service) : CClient(a), mService(service)
    {
        mLocal = CServiceClientConfiguration(service, kClientId, 0xFFFF, 0xFF, 0xFFFFFFFF);
        // mConn points into this same object, so the instance id that connect later writes to
        // mLocal is visible through it. A copied Client would still point at the old mLocal.
        mConn.mpClientConfig = &mLocal;
    }
    void handlePeerDisconnect(std::weak_ptr<sender_receiver_t>) override {}
    int handleServiceResolved(std::vector<std::shared_ptr<CServiceConfiguration>>& configs) override
    {
        for (const auto& c : configs)
        {
            // Kept so that a later connect can find the endpoints by instance id. Resolving the
            // same instance again replaces the entry.
            mFound[c->mInstanceID] = c;
            say("resolved " + std::to_string(c->mServiceID) + " " + std::to_string(c->mInstanceID) + " " +
                text(c->mTCPTuple) + " " + text(c->mUDPTuple));
        }
        return 0;
    }
    // Only reports. The entry in mFound stays, so a later connect still uses the configuration
    // resolved last.
    void handleServiceStopped(unsigned short s, unsigned short i) override
    {
        say("stopped " + std::to_string(s) + " " + std::to_string(i));
    }
    void handleClientConnected(unsigned short s, unsigned short i, std::weak_ptr<tcp_connector_t> tcp,
                               std::weak_ptr<udp_connector_t> udp) override
    {
        // Either transport may be absent. Only one that is alive replaces the stored connection;
        // the other is left as it was.
        if (auto t = tcp.lock())
            mConn.mTCPConnection = t;
        if (auto u = udp.lock())
            mConn.mUDPConnection = u;
        say("connected " + std::to_string(s) + " " + std::to_string(i));
    }
    void handleClientConnectFailed(unsigned short s, unsigned short i) override
    {
        say("connectfailed " + std::to_string(s) + " " + std::to_string(i));
    }
    void handleClientDisconnected(unsigned short, unsigned short) override {}
    void handleSubscriptionAck(unsigned short g, unsigned short s, unsigned short i) override
    {
        say("ack " + std::to_string(g) + " " + std::to_string(s) + " " + std::to_string(i));
    }
    void handleSubscriptionNegativeAck(unsigned short g, unsigned short s, unsigned short i) override
    {
        say("nack " + std::to_string(g) + " " + std::to_string(s) + " " + std::to_string(i));
    }
    void handleResponse(CSomeIPMessage* msg) override
    {
        say("response " + std::to_string(msg->getServiceID()) + " " + std::to_string(msg->getMethodID()) + " " +
            payloadOf(msg));
    }
    // Prints the return code where a normal response prints its payload.
    void handleErrorResponse(CSomeIPMessage* msg) override
    {
        say("error " + std::to_string(msg->getServiceID()) + " " + std::to_string(msg->getMethodID()) + " " +
            std::to_string(msg->getReturnCode()));
    }
    void handleNotification(CSomeIPMessage* msg) override
    {
        say("event " + std::to_string(msg->getServiceID()) + " " + std::to_string(msg->getEventID()) + " " +
            payloadOf(msg));
    }

    unsigned short mService;
    CServiceClientConfiguration mLocal;
    CConnectionConfiguration mConn;
    std::map<unsigned short, std::shared_ptr<CServiceConfiguration>> mFound;
    // Incremented before use, so the first request carries session 2.
    unsigned short mSession = 1;
};

// Turns command lines into adapter calls and answers the subscriptions its servers pass on.
// Commands reach run through Line objects in the dispatch thread, not from the input thread, so
// the maps need no lock.
class User
{
public:
    explicit User(CSomeIPProtocolAdapter& a) : mAdapter(a) {}
    CSomeIPProtocolAdapter& adapter() { return mAdapter; }

    // Runs in the dispatch thread.
    void run(const std::string& line)
    {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        std::vector<unsigned long> n;
        std::string word;
        std::vector<std::string> words;
        while (in >> word)
        {
            words.push_back(word);
            char* end = nullptr;
            // n and words grow together, so n[i] is the number read from words[i]. A hex payload
            // gets an entry too, which only keeps the indexes aligned; the payload itself is read
            // from words. Base 0 takes 16 and 0x10 alike.
            n.push_back(std::strtoul(word.c_str(), &end, 0));
        }
        // Keeps the low 16 bits. The index is not checked here, so a command may use only indexes
        // below its args count.
        auto u16 = [&](size_t i) { return static_cast<unsigned short>(n[i]); };
        struct Command
        {
            const char* name;
            size_t args;
            std::function<void()> run;
        };
        // Built anew for each line, because the lambdas refer to the locals of this call. args is
        // the least number of words after the command: a payload is not counted, so "call 4660 1"
        // sends an empty one, and further words are ignored.
        const Command commands[] = {
            {"accept", 0, [&] { policy(true); }},
            {"reject", 0, [&] { policy(false); }},
            {"offer", 2, [&] { offer(u16(0), u16(1)); }},
            {"stopoffer", 2,
             [&]
             {
                 // The adapter lets go of the server first, while mServers still holds a reference
                 // to it.
                 mAdapter.removeServer(u16(0), u16(1));
                 mServers.erase(key(u16(0), u16(1)));
             }},
            {"find", 4,
             [&]
             {
                 // client() creates the client at its first use, so the object that hears the
                 // result is the one connect later looks into.
                 mAdapter.findService(u16(0), u16(1), static_cast<unsigned char>(n[2]), static_cast<unsigned int>(n[3]),
                                      kClientId, client(u16(0)));
             }},
            {"stopfind", 4,
             [&]
             {
                 mAdapter.stopFindService(u16(0), u16(1), static_cast<unsigned char>(n[2]),
                                          static_cast<unsigned int>(n[3]), kClientId);
             }},
            {"connect", 2, [&] { connect(u16(0), u16(1)); }},
            {"call", 2, [&] { call(u16(0), u16(1), words.size() > 2 ? words[2] : "-"); }},
            {"subscribe", 2, [&] { mAdapter.subscribeEventGroup(u16(1), true, true, client(u16(0))->mConn); }},
            {"stopsubscribe", 2, [&] { mAdapter.stopsubscribeEventGroup(u16(1), client(u16(0))->mConn); }},
            {"event", 3, [&] { event(u16(0), u16(1), u16(2), words.size() > 3 ? words[3] : "-"); }},
        };
        if (cmd.empty())
            return;
        for (const auto& c : commands)
            if (cmd == c.name)
            {
                // Has to come before c.run(), since the lambdas index n without a check of their
                // own.
                if (n.size() < c.args)
                    return say("bad " + line);
                return c.run();
            }
        say("unknown " + cmd);
    }

    // Reports the request, then gives one answer: a negative one when the policy rejects or the
    // subscriber cannot be reached, else a positive one. The subscriber line is printed in all
    // three cases.
    void subscriber(Server& s, unsigned short session, unsigned short group, const CIPTuple& udp, const CIPTuple& tcp)
    {
        say("subscriber " + std::to_string(session) + " " + std::to_string(group) + " " + text(udp) + " " + text(tcp));
        if (!mAccept)
        {
            mAdapter.subscribeEventGroupNegativeAck(session);
            return;
        }
        auto h = std::make_unique<CSubscriberHandle<CSomeIPProtocolAdapter>>(session, tcp, udp);
        // Connecting comes before the acknowledgement, so a subscriber is not promised events over
        // a connection that failed.
        if (mAdapter.connectSubcribedClient(*h) != 0)
        {
            mAdapter.subscribeEventGroupNegativeAck(session);
            return;
        }
        // Stored before the acknowledgement goes out. A second request with the same session
        // replaces the older handle.
        s.mSubscribers[session] = std::move(h);
        auto cfg = CServiceConfigurationManager::getConfig(s.mService, s.mInstance);
        // Without a configuration for the instance, a default tuple stands in for the multicast
        // endpoint.
        mAdapter.subscribeEventGroupAck(session, cfg ? cfg->mMulticastTuple : CIPTuple(),
                                        mServers[key(s.mService, s.mInstance)], group);
    }

private:
    // Service in the upper half, instance in the lower: 0x1234 and 1 give 0x12340001. The cast
    // comes before the shift because an unsigned short would be promoted to a signed int, which
    // large service ids would overflow.
    static unsigned int key(unsigned short s, unsigned short i) { return static_cast<unsigned int>(s) << 16 | i; }

    std::shared_ptr<Client> client(unsigned short service)
    {
        // A reference into the map, so the assignment below also stores the new client. All
        // commands for a service thus share one object, with its found instances and its
        // connection.
        auto& c = mClients[service];
        if (!c)
            c = std::make_shared<Client>(mAdapter, service);
        return c;
    }

    // Confirmed, so a driver knows which answer the next subscriber gets.
    void policy(bool accept)
    {
        mAccept = accept;
        say(accept ? "policy accept" : "policy reject");
    }

    // The server is recorded only after the adapter took it, so event finds no instance whose
    // offer failed. The service version is fixed at 1.0.
    void offer(unsigned short s, unsigned short i)
    {
        auto server = std::make_shared<Server>(*this, s, i);
        CServiceConfiguration cfg(s, i, 1, 0);
        if (mAdapter.addServer(&cfg, server) != 0)
        {
            say("offerfailed " + std::to_string(s) + " " + std::to_string(i));
            return;
        }
        mServers[key(s, i)] = server;
    }

    // Needs an earlier "resolved" line for this instance. It only starts the connection; the
    // outcome is printed by the client's callbacks.
    void connect(unsigned short s, unsigned short i)
    {
        auto c = client(s);
        auto it = c->mFound.find(i);
        if (it == c->mFound.end())
        {
            say("unresolved " + std::to_string(s) + " " + std::to_string(i));
            return;
        }
        // Both the remote configuration and the local instance id are set before connectClient,
        // which gets them through mConn.
        c->mConn.mspServiceConfig = it->second;
        c->mLocal.mInstanceID = i;
        mAdapter.connectClient(c->mConn, c);
    }

    void call(unsigned short s, unsigned short method, const std::string& payload)
    {
        auto c = client(s);
        std::vector<unsigned char> p;
        // Checked before the message is built, so a bad payload sends nothing and uses up no
        // session number.
        if (!unhex(payload, p))
            return say("bad payload " + payload);
        CSomeIPMessage msg;
        msg.setServiceID(s);
        msg.setMethodID(method);
        msg.setClientID(kClientId);
        msg.setSessionID(++c->mSession);
        msg.setProtoVersion(VERSION);
        msg.setInterfaceVersion(1);
        msg.setMessageType(REQUEST);
        if (!p.empty())
            msg.getPayLoadOStream().write(p.data(), static_cast<unsigned int>(p.size()));
        // UDP is preferred. A weak pointer that was never set counts as expired as well, so a
        // client connected over TCP alone falls through to that connection.
        std::weak_ptr<sender_receiver_t> via = c->mConn.mUDPConnection;
        if (via.expired())
            via = c->mConn.mTCPConnection;
        if (mAdapter.doSendMessage(via, msg) < 0)
            say("callfailed " + std::to_string(s) + " " + std::to_string(method));
    }

    // Sends to the present subscribers of one instance; with none, nothing is sent or printed. An
    // instance not on offer and a bad payload both print "bad event".
    void event(unsigned short s, unsigned short i, unsigned short e, const std::string& payload)
    {
        auto it = mServers.find(key(s, i));
        std::vector<unsigned char> p;
        if (it == mServers.end() || !unhex(payload, p))
            return say("bad event");
        for (auto& sub : it->second->mSubscribers)
        {
            // A fresh message for each subscriber, since the UDP destination is set on the message
            // itself.
            CSomeIPMessage msg;
            msg.setServiceID(s);
            msg.setEventID(e);
            msg.setProtoVersion(VERSION);
            msg.setInterfaceVersion(1);
            msg.setMessageType(NOTIFICATION);
            if (!p.empty())
                msg.getPayLoadOStream().write(p.data(), static_cast<unsigned int>(p.size()));
            auto& h = *sub.second;
            // A live TCP connection is preferred. Otherwise the event leaves through the server's
            // own UDP socket, addressed to the subscriber.
            if (auto tcp = h.mTCPConnection.lock())
                mAdapter.doSend(tcp, msg);
            else if (h.mpUDPDestination)
            {
                msg.setDestinationAddress(reinterpret_cast<sockaddr*>(h.mpUDPDestination.get()));
                mAdapter.doSend(it->second->mUDPSenderReceiver, msg);
            }
        }
    }

    CSomeIPProtocolAdapter& mAdapter;
    bool mAccept = true;
    std::map<unsigned int, std::shared_ptr<Server>> mServers;
    std::map<unsigned short, std::shared_ptr<Client>> mClients;
};

// Echoes the request: the answer starts as the same bytes and goes back to the sender recorded in
// mSession. Messages of other types, such as those that want no response, are dropped.
void Server::handleRequest(CSomeIPMessage* msg)
{
    if (msg->getMsgType() != REQUEST)
        return;
    CSomeIPMessage answer(msg->getBytes(), msg->getBytesWritten());
    answer.setMessageType(RESPONSE);
    answer.setDestinationAddress(mSession.mpSourceAddress);
    mUser.adapter().doSend(mSession.mSenderReceiver, answer);
}

void Server::handleSubscribeEventGroupRequest(unsigned short session, unsigned short group, const CIPTuple& udp,
                                              const CIPTuple& tcp)
{
    mUser.subscriber(*this, session, group, udp, tcp);
}

// Carries one input line to the dispatch thread. It holds its own copy of the text, because the
// reader overwrites its string with the next line.
struct Line : GenericFunction
{
    Line(User& u, std::string l) : mUser(u), mLine(std::move(l)) {}
    void operator()() override { mUser.run(mLine); }
    User& mUser;
    std::string mLine;
};

} // namespace

int main(int argc, char** argv)
{
    const char* conf = nullptr;
    unsigned long verbosity = 1;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
        const bool takesValue = a == "-c" || a == "-v";
        if (!takesValue || i + 1 >= argc)
        {
            std::fprintf(stderr, "someip-user: %s: %s\n%s", a.c_str(), takesValue ? "needs a value" : "unknown option",
                         kUsage);
            return 2;
        }
        const char* v = argv[++i];
        if (a == "-c")
            conf = v;
        else if (!number(v, 4, verbosity))
        {
            std::fprintf(stderr, "someip-user: -v: bad value \"%s\"\n", v);
            return 2;
        }
    }
    if (!conf)
    {
        std::fprintf(stderr, "someip-user: -c FILE is needed\n%s", kUsage);
        return 2;
    }
    CLogger::init(std::cerr, static_cast<int>(verbosity));
    CServiceConfigurationManager::useServiceDiscovery = true;
    if (CServiceConfigurationManager::loadConf(conf) <= 0)
    {
        std::fprintf(stderr, "someip-user: %s: no records\n", conf);
        return 1;
    }
    CDispatcher disp(128);
    CSomeIPProtocolAdapter adapter(disp);
    adapter.mUseServiceDiscovery = true;
    disp.initRun();
    disp.step();
    // Declared after the adapter and so destroyed before it, since the user, its servers and its
    // clients refer to the adapter.
    User user(adapter);
    // Lines become commands of the dispatch thread; the end of input ends it.
    std::thread(
        [&]
        {
            std::string line;
            // Ends at the end of input or a read error; the stop that follows makes disp.run() in
            // main return, and the process exits with 0.
            while (std::getline(std::cin, line))
                adapter.enqueueGenericFunction(new Line(user, line));
            disp.stop();
        })
        .detach();
    // The input thread may already be queueing lines here; this thread takes them up once it
    // enters run.
    say("ready");
    disp.run();
    return 0;
}
