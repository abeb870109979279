// someip-etsprobe: a tester of the enhanced-testability service on the
// generated client base. Reads one command per line on stdin and prints one
// line per answer, event ("event <name> <values> over=<udp|tcp>"),
// acknowledged subscription ("subscribed <group>", once a subscribe) or
// connection change:
//   connect | disconnect | subscribe <group> | unsubscribe <group> | quit
//   call <method> <args...>      a request/response method over UDP; "answer
//                                <method> session=<s> <values> over=<udp|tcp>
//                                rtt_us=<n>", over naming the answer's transport
//   tcp <method> <byte...>       a reliable request/response method over TCP
//   ff <method> <byte...>        a fire-and-forget method with UINT8 arguments
// Arrays are given and printed as comma lists ("1,2,3", "-" for empty).
#include <someip_interfaces/EnhancedTestability.hpp>

#include <someip/Logger.hpp>
#include <someip/ServiceConfigurationManager.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

using namespace SomeIP;
using namespace EnhancedTestability;

namespace
{

std::mutex gOut;

void emit(const std::string& line)
{
    std::lock_guard<std::mutex> hold(gOut);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

template <class T> std::string num(const T& v)
{
    std::ostringstream s;
    if constexpr (std::is_floating_point<T>::value)
        s << v;
    else if constexpr (std::is_signed<T>::value)
        s << static_cast<long long>(v);
    else
        s << static_cast<unsigned long long>(v);
    return s.str();
}

std::string list(const std::vector<uint8_t>& v)
{
    if (v.empty())
        return "-";
    std::string s;
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? "," : "") + num(v[i]);
    return s;
}

std::vector<uint8_t> parseList(const std::string& text)
{
    std::vector<uint8_t> out;
    if (text == "-" || text.empty())
        return out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
        out.push_back(static_cast<uint8_t>(std::strtoul(item.c_str(), nullptr, 0)));
    return out;
}

using Clock = std::chrono::steady_clock;

class CProbe : public CSomeIPEnhancedTestabilityServiceClientBase
{
public:
    using CSomeIPEnhancedTestabilityServiceClientBase::CSomeIPEnhancedTestabilityServiceClientBase;

    // The send time of the next request, kept before it goes out: its
    // answer may come before the sender returns. Requests are made by the
    // command thread alone, so the next session id is known.
    uint16_t sending()
    {
        std::lock_guard<std::mutex> hold(mTimesLock);
        mSentAt[mNextSession] = Clock::now();
        return mNextSession;
    }
    // The request of expected went out as session (0: not sent).
    void sent(const char* method, uint16_t expected, int session)
    {
        if (session == static_cast<int>(expected))
            return;
        std::lock_guard<std::mutex> hold(mTimesLock);
        mSentAt.erase(expected);
        if (session == 0)
            emit(std::string("not sent ") + method);
    }
    // A request built here, for the methods the client base does not send:
    // fire-and-forget ones, and requests over the TCP connection. Its
    // arguments are UINT8 values. The session id used, 0 when not sent.
    uint16_t sendBuilt(bool overTcp, uint16_t method, uint8_t type, const std::vector<uint8_t>& args)
    {
        std::weak_ptr<sender_receiver_t> via;
        {
            std::lock_guard<std::mutex> hold(mTimesLock);
            via = overTcp ? mTcp : mUdp;
        }
        if (via.expired())
            return 0;
        CSomeIPMessage m;
        m.setProtoVersion(VERSION);
        m.setServiceID(kServiceId);
        m.setInterfaceVersion(kMajorVersion);
        m.setMethodID(method);
        m.setMessageType(type);
        m.setReturnCode(RC_OK);
        m.setClientID(clientId());
        const uint16_t session = mNextSession;
        m.setSessionID(session);
        if (++mNextSession == 0)
            mNextSession = 1;
        CSomeIPOStream& os = m.getPayLoadOStream();
        for (uint8_t b : args)
            Num<uint8_t>::serialize(os, b);
        return mAdapter.doSendMessage(via, m) >= 0 ? session : 0;
    }

    void handleClientConnected(unsigned short serviceId, unsigned short instanceId, std::weak_ptr<tcp_connector_t> tcp,
                               std::weak_ptr<udp_connector_t> udp) override
    {
        {
            std::lock_guard<std::mutex> hold(mTimesLock);
            mUdp = udp.lock();
            mTcp = tcp.lock();
        }
        CSomeIPEnhancedTestabilityServiceClientBase::handleClientConnected(serviceId, instanceId, tcp, udp);
    }
    // A UDP message has the sender's address, one read from a TCP stream none.
    void handleResponse(CSomeIPMessage* msg) override
    {
        mOver = msg->getSourceAddress() ? "udp" : "tcp";
        CSomeIPEnhancedTestabilityServiceClientBase::handleResponse(msg);
    }
    void handleErrorResponse(CSomeIPMessage* msg) override
    {
        mOver = msg->getSourceAddress() ? "udp" : "tcp";
        CSomeIPEnhancedTestabilityServiceClientBase::handleErrorResponse(msg);
    }
    void handleNotification(CSomeIPMessage* msg) override
    {
        mOver = msg->getSourceAddress() ? "udp" : "tcp";
        CSomeIPEnhancedTestabilityServiceClientBase::handleNotification(msg);
    }

    // Every renewal of a subscription is acknowledged again: the first
    // acknowledgement after a subscribe is shown.
    void handleSubscriptionAck(unsigned short group, unsigned short serviceId, unsigned short instanceId) override
    {
        CSomeIPEnhancedTestabilityServiceClientBase::handleSubscriptionAck(group, serviceId, instanceId);
        bool first = false;
        {
            std::lock_guard<std::mutex> hold(mTimesLock);
            first = mAcked.insert(group).second;
        }
        if (first)
            emit("subscribed " + num(group));
    }
    // A later subscribe of group is shown again when acknowledged.
    void forgetAck(uint16_t group)
    {
        std::lock_guard<std::mutex> hold(mTimesLock);
        mAcked.erase(group);
    }
    void connected() override { emit("connected"); }
    void connectFailed() override { emit("connect failed"); }
    void disconnected() override { emit("disconnected"); }

    void answer(const char* method, uint16_t session, const std::string& values)
    {
        long long rtt = -1;
        {
            std::lock_guard<std::mutex> hold(mTimesLock);
            auto it = mSentAt.find(session);
            if (it != mSentAt.end())
            {
                rtt = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - it->second).count();
                mSentAt.erase(it);
            }
        }
        emit(std::string("answer ") + method + " session=" + num(session) + " " + values + " over=" + mOver +
             " rtt_us=" + num(rtt));
    }
    void event(const char* name, const std::string& values)
    {
        emit(std::string("event ") + name + " " + values + " over=" + mOver);
    }

#define ZY_PROBE_ERROR(M)                                                                                              \
    void errorResponse##M(uint16_t session, uint8_t code) override                                                     \
    {                                                                                                                  \
        emit("error " #M " session=" + num(session) + " code=" + num(code));                                           \
    }
    ZY_PROBE_ERROR(EchoUINT8)
    ZY_PROBE_ERROR(EchoUINT8Array)
    ZY_PROBE_ERROR(EchoUINT8ArrayMinSize)
    ZY_PROBE_ERROR(EchoUINT16)
    ZY_PROBE_ERROR(CheckByteOrder)
    ZY_PROBE_ERROR(ClientServiceCallEchoUINT8Array)
#undef ZY_PROBE_ERROR

    void responseEchoBOOL(uint16_t s, const bool& v) override
    {
        answer("echoBOOL", s, num(v ? 1 : 0));
    }
    void responseEchoUINT8(uint16_t s, const uint8_t& v) override
    {
        answer("echoUINT8", s, num(v));
    }
    void responseEchoUINT8RELIABLE(uint16_t s, const uint8_t& v) override
    {
        answer("echoUINT8RELIABLE", s, num(v));
    }
    void responseEchoUINT8E2E(uint16_t s, const uint32_t& a, const uint32_t& b, const uint32_t& c,
                              const uint8_t& v) override
    {
        answer("echoUINT8E2E", s, num(a) + " " + num(b) + " " + num(c) + " " + num(v));
    }
    void responseEchoUINT16(uint16_t s, const uint16_t& v) override
    {
        answer("echoUINT16", s, num(v));
    }
    void responseEchoUINT32(uint16_t s, const uint32_t& v) override
    {
        answer("echoUINT32", s, num(v));
    }
    void responseEchoUINT64(uint16_t s, const uint64_t& v) override
    {
        answer("echoUINT64", s, num(v));
    }
    void responseEchoINT8(uint16_t s, const int8_t& v) override
    {
        answer("echoINT8", s, num(v));
    }
    void responseEchoINT16(uint16_t s, const int16_t& v) override
    {
        answer("echoINT16", s, num(v));
    }
    void responseEchoINT32(uint16_t s, const int32_t& v) override
    {
        answer("echoINT32", s, num(v));
    }
    void responseEchoINT64(uint16_t s, const int64_t& v) override
    {
        answer("echoINT64", s, num(v));
    }
    void responseEchoFLOAT32(uint16_t s, const float& v) override
    {
        answer("echoFLOAT32", s, num(v));
    }
    void responseEchoFLOAT64(uint16_t s, const double& v) override
    {
        answer("echoFLOAT64", s, num(v));
    }
    void responseEchoUTF8FIXED(uint16_t s, const std::string& v) override
    {
        answer("echoUTF8FIXED", s, v);
    }
    void responseEchoUTF16FIXED(uint16_t s, const std::string& v) override
    {
        answer("echoUTF16FIXED", s, v);
    }
    void responseEchoUTF8DYNAMIC(uint16_t s, const std::string& v) override
    {
        answer("echoUTF8DYNAMIC", s, v);
    }
    void responseEchoUTF16DYNAMIC(uint16_t s, const std::string& v) override
    {
        answer("echoUTF16DYNAMIC", s, v);
    }
    void responseEchoENUM(uint16_t s, const TestEnum& v) override
    {
        answer("echoENUM", s, num(static_cast<int>(v)));
    }
    void responseEchoTYPEDEF(uint16_t s, const uint8_t& v) override
    {
        answer("echoTYPEDEF", s, num(v));
    }
    void responseEchoUINT8Array(uint16_t s, const std::vector<uint8_t>& v) override
    {
        answer("echoUINT8Array", s, list(v));
    }
    void responseEchoStaticUINT8Array(uint16_t s, const std::vector<uint8_t>& v) override
    {
        answer("echoStaticUINT8Array", s, list(v));
    }
    void responseEchoUINT8ArrayMinSize(uint16_t s, const std::vector<uint8_t>& v) override
    {
        answer("echoUINT8ArrayMinSize", s, list(v));
    }
    void responseEchoUINT8Array2Dim(uint16_t s, const std::vector<std::vector<uint8_t>>& v) override
    {
        std::string text;
        for (size_t i = 0; i < v.size(); ++i)
            text += (i ? "/" : "") + list(v[i]);
        answer("echoUINT8Array2Dim", s, text.empty() ? "-" : text);
    }
    void responseCheckByteOrder(uint16_t s, const uint32_t& v) override
    {
        answer("checkByteOrder", s, num(v));
    }
    void responseARPGetEntry(uint16_t s, const std::vector<ARPEntry>& v) override
    {
        answer("aRPGetEntry", s, "entries=" + num(v.size()));
    }
    void responseEchoCommonDatatypes(uint16_t s, const double& f64, const float& f32, const int32_t& i32,
                                     const int16_t& i16, const int8_t& i8, const uint32_t& u32, const uint16_t& u16,
                                     const uint8_t& u8, const bool& b) override
    {
        answer("echoCommonDatatypes", s,
               num(f64) + " " + num(f32) + " " + num(i32) + " " + num(i16) + " " + num(i8) + " " + num(u32) + " " +
                   num(u16) + " " + num(u8) + " " + num(b ? 1 : 0));
    }
    void responseEchoSTRUCT(uint16_t s, const TestStruct& v) override
    {
        answer("echoSTRUCT", s, v.text + " " + list(v.bytes));
    }
    void responseEchoUNION(uint16_t s, const TestUnion& v) override
    {
        answer("echoUNION", s, "alternative=" + num(v.index()));
    }
    void responseEchoExtendedDatatypes(uint16_t s, const std::vector<ExtendedUnion>& v) override
    {
        answer("echoExtendedDatatypes", s, "elements=" + num(v.size()));
    }
    void responseEchoExtendedDatatypes8BitLengthAndTypeField(uint16_t s, const std::vector<ExtendedUnion8>& v) override
    {
        answer("echoExtendedDatatypes8BitLengthAndTypeField", s, "elements=" + num(v.size()));
    }
    void responseEchoExtendedDatatypes16BitLengthAndTypeField(uint16_t s,
                                                              const std::vector<ExtendedUnion16>& v) override
    {
        answer("echoExtendedDatatypes16BitLengthAndTypeField", s, "elements=" + num(v.size()));
    }
    void responseClientServiceCallEchoUINT8Array(uint16_t s, const std::vector<uint8_t>& v) override
    {
        answer("clientServiceCallEchoUINT8Array", s, list(v));
    }
    void responseClientServiceGetLastValueOfEventTCP(uint16_t s, const uint8_t& v) override
    {
        answer("clientServiceGetLastValueOfEventTCP", s, num(v));
    }
    void responseClientServiceGetLastValueOfEventUDPUnicast(uint16_t s, const uint8_t& v) override
    {
        answer("clientServiceGetLastValueOfEventUDPUnicast", s, num(v));
    }
    void responseClientServiceGetLastValueOfEventUDPMulticast(uint16_t s, const uint8_t& v) override
    {
        answer("clientServiceGetLastValueOfEventUDPMulticast", s, num(v));
    }

    void responseGetInterfaceVersion(uint16_t s, const UINT8Triple& v) override
    {
        answer("getInterfaceVersion", s, num(v.first) + "." + num(v.second) + "." + num(v.third));
    }
    void responseGetInterfaceVersion(const UINT8Triple&) override {}
    void onInterfaceVersionChanged(const UINT8Triple& v) override
    {
        event("InterfaceVersion", num(v.first) + "." + num(v.second) + "." + num(v.third));
    }
    void responseGetTestFieldUINT8(uint16_t s, const uint8_t& v) override
    {
        answer("getTestFieldUINT8", s, num(v));
    }
    void responseGetTestFieldUINT8(const uint8_t&) override {}
    void responseSetTestFieldUINT8(uint16_t s, const uint8_t& v) override
    {
        answer("setTestFieldUINT8", s, num(v));
    }
    void responseSetTestFieldUINT8(const uint8_t&) override {}
    void onTestFieldUINT8Changed(const uint8_t& v) override
    {
        event("TestFieldUINT8", num(v));
    }
    void responseGetTestFieldUINT8Array(uint16_t s, const std::vector<uint8_t>& v) override
    {
        answer("getTestFieldUINT8Array", s, list(v));
    }
    void responseGetTestFieldUINT8Array(const std::vector<uint8_t>&) override {}
    void responseSetTestFieldUINT8Array(uint16_t s, const std::vector<uint8_t>& v) override
    {
        answer("setTestFieldUINT8Array", s, list(v));
    }
    void responseSetTestFieldUINT8Array(const std::vector<uint8_t>&) override {}
    void onTestFieldUINT8ArrayChanged(const std::vector<uint8_t>& v) override
    {
        event("TestFieldUINT8Array", list(v));
    }
    void responseGetTestFieldUINT8Reliable(uint16_t s, const uint8_t& v) override
    {
        answer("getTestFieldUINT8Reliable", s, num(v));
    }
    void responseGetTestFieldUINT8Reliable(const uint8_t&) override {}
    void responseSetTestFieldUINT8Reliable(uint16_t s, const uint8_t& v) override
    {
        answer("setTestFieldUINT8Reliable", s, num(v));
    }
    void responseSetTestFieldUINT8Reliable(const uint8_t&) override {}
    void onTestFieldUINT8ReliableChanged(const uint8_t& v) override
    {
        event("TestFieldUINT8Reliable", num(v));
    }
    void responseGetTestFieldUINT8E2E(uint16_t s, const E2EUINT8Struct& v) override
    {
        answer("getTestFieldUINT8E2E", s, num(v.value));
    }
    void responseGetTestFieldUINT8E2E(const E2EUINT8Struct&) override {}
    void responseSetTestFieldUINT8E2E(uint16_t s, const E2EUINT8Struct& v) override
    {
        answer("setTestFieldUINT8E2E", s, num(v.value));
    }
    void responseSetTestFieldUINT8E2E(const E2EUINT8Struct&) override {}
    void onTestFieldUINT8E2EChanged(const E2EUINT8Struct& v) override
    {
        event("TestFieldUINT8E2E", num(v.value));
    }

    void onEventTestEventUINT8(const uint8_t& v) override
    {
        event("TestEventUINT8", num(v));
    }
    void onEventTestEventUINT8Array(const std::vector<uint8_t>& v) override
    {
        event("TestEventUINT8Array", list(v));
    }
    void onEventTestEventUINT8Reliable(const uint8_t& v) override
    {
        event("TestEventUINT8Reliable", num(v));
    }
    void onEventTestEventUINT8E2E(const uint32_t&, const uint32_t&, const uint32_t&, const uint8_t& v) override
    {
        event("TestEventUINT8E2E", num(v));
    }
    void onEventTestEventComplexE2E(const uint32_t& a, const uint32_t&, const uint32_t&, const uint8_t& v,
                                    const std::vector<ComplexE2EElement>& e) override
    {
        event("TestEventComplexE2E", num(a) + " " + num(v) + " elements=" + num(e.size()));
    }
    void onEventTestEventUINT8Multicast(const uint8_t& v) override
    {
        event("TestEventUINT8Multicast", num(v));
    }

private:
    std::mutex mTimesLock;
    std::map<uint16_t, Clock::time_point> mSentAt;
    std::weak_ptr<sender_receiver_t> mUdp;
    std::weak_ptr<sender_receiver_t> mTcp;
    std::set<uint16_t> mAcked;
    // The transport of the answer or event being handled (loop thread only).
    const char* mOver = "udp";
};

const std::map<std::string, uint16_t> kFireAndForget = {
    {"resetInterface", 1},
    {"suspendInterface", 2},
    {"triggerEventUINT8", 3},
    {"triggerEventUINT8Array", 4},
    {"triggerEventUINT8Reliable", 5},
    {"triggerEventUINT8E2E", 6},
    {"dHCPStart", 27},
    {"dHCPStop", 28},
    {"dHCPRelease", 29},
    {"dHCPRenew", 30},
    {"aRPFlushCache", 32},
    {"triggerEventComplexE2E", 46},
    {"clientServiceActivate", 47},
    {"clientServiceDeactivate", 48},
    {"clientServiceSubscribeEventgroup", 50},
    {"triggerEventUINT8Multicast", 58},
};

// The reliable request/response methods, whose arguments are UINT8 values.
const std::map<std::string, uint16_t> kOverTcp = {
    {"echoUINT8RELIABLE", 10},
    {"getTestFieldUINT8Reliable", 42},
    {"setTestFieldUINT8Reliable", 43},
    {"clientServiceGetLastValueOfEventTCP", 59},
};

unsigned long long u(std::istream& in)
{
    std::string t;
    in >> t;
    return std::strtoull(t.c_str(), nullptr, 0);
}
long long i(std::istream& in)
{
    std::string t;
    in >> t;
    return std::strtoll(t.c_str(), nullptr, 0);
}
double f(std::istream& in)
{
    std::string t;
    in >> t;
    return std::strtod(t.c_str(), nullptr);
}
std::string word(std::istream& in)
{
    std::string t;
    in >> t;
    return t;
}

// One request/response method: the session id used, 0 when nothing was sent,
// -1 for an unknown method.
int call(CProbe& p, const std::string& m, std::istream& in)
{
    using U8 = uint8_t;
    if (m == "echoBOOL")
        return p.requestEchoBOOL(u(in) != 0);
    if (m == "echoUINT8")
        return p.requestEchoUINT8(static_cast<U8>(u(in)));
    if (m == "echoUINT8RELIABLE")
        return p.requestEchoUINT8RELIABLE(static_cast<U8>(u(in)));
    if (m == "echoUINT8E2E")
    {
        const uint32_t a = static_cast<uint32_t>(u(in)), b = static_cast<uint32_t>(u(in)),
                       c = static_cast<uint32_t>(u(in));
        return p.requestEchoUINT8E2E(a, b, c, static_cast<U8>(u(in)));
    }
    if (m == "echoUINT16")
        return p.requestEchoUINT16(static_cast<uint16_t>(u(in)));
    if (m == "echoUINT32")
        return p.requestEchoUINT32(static_cast<uint32_t>(u(in)));
    if (m == "echoUINT64")
        return p.requestEchoUINT64(u(in));
    if (m == "echoINT8")
        return p.requestEchoINT8(static_cast<int8_t>(i(in)));
    if (m == "echoINT16")
        return p.requestEchoINT16(static_cast<int16_t>(i(in)));
    if (m == "echoINT32")
        return p.requestEchoINT32(static_cast<int32_t>(i(in)));
    if (m == "echoINT64")
        return p.requestEchoINT64(i(in));
    if (m == "echoFLOAT32")
        return p.requestEchoFLOAT32(static_cast<float>(f(in)));
    if (m == "echoFLOAT64")
        return p.requestEchoFLOAT64(f(in));
    if (m == "echoUTF8FIXED")
        return p.requestEchoUTF8FIXED(word(in));
    if (m == "echoUTF16FIXED")
        return p.requestEchoUTF16FIXED(word(in));
    if (m == "echoUTF8DYNAMIC")
        return p.requestEchoUTF8DYNAMIC(word(in));
    if (m == "echoUTF16DYNAMIC")
        return p.requestEchoUTF16DYNAMIC(word(in));
    if (m == "echoENUM")
        return p.requestEchoENUM(static_cast<TestEnum>(u(in)));
    if (m == "echoTYPEDEF")
        return p.requestEchoTYPEDEF(static_cast<U8>(u(in)));
    if (m == "echoSTRUCT")
    {
        TestStruct s;
        s.text = word(in);
        s.bytes = parseList(word(in));
        return p.requestEchoSTRUCT(s);
    }
    if (m == "echoUNION")
        return p.requestEchoUNION(TestUnion(static_cast<uint16_t>(u(in))));
    if (m == "echoUINT8Array")
        return p.requestEchoUINT8Array(parseList(word(in)));
    if (m == "echoStaticUINT8Array")
    {
        std::vector<uint8_t> v = parseList(word(in));
        v.resize(255, 0);
        return p.requestEchoStaticUINT8Array(v);
    }
    if (m == "echoUINT8ArrayMinSize")
        return p.requestEchoUINT8ArrayMinSize(parseList(word(in)));
    if (m == "echoUINT8Array2Dim")
    {
        std::vector<std::vector<uint8_t>> v;
        std::string row;
        while (in >> row)
            v.push_back(parseList(row));
        return p.requestEchoUINT8Array2Dim(v);
    }
    if (m == "checkByteOrder")
    {
        const uint8_t a = static_cast<U8>(u(in));
        return p.requestCheckByteOrder(a, static_cast<uint16_t>(u(in)));
    }
    if (m == "aRPGetEntry")
        return p.requestARPGetEntry(static_cast<U8>(u(in)));
    if (m == "echoCommonDatatypes")
    {
        const bool b = u(in) != 0;
        const uint8_t u8 = static_cast<U8>(u(in));
        const uint16_t u16 = static_cast<uint16_t>(u(in));
        const uint32_t u32 = static_cast<uint32_t>(u(in));
        const int8_t i8 = static_cast<int8_t>(i(in));
        const int16_t i16 = static_cast<int16_t>(i(in));
        const int32_t i32 = static_cast<int32_t>(i(in));
        const float f32 = static_cast<float>(f(in));
        return p.requestEchoCommonDatatypes(b, u8, u16, u32, i8, i16, i32, f32, f(in));
    }
    if (m == "echoExtendedDatatypes")
        return p.requestEchoExtendedDatatypes({ExtendedUnion(ExtendedStringPair{word(in), word(in)})});
    if (m == "echoExtendedDatatypes8BitLengthAndTypeField")
        return p.requestEchoExtendedDatatypes8BitLengthAndTypeField({ExtendedUnion8(ExtendedStringPair{word(in), ""})});
    if (m == "echoExtendedDatatypes16BitLengthAndTypeField")
        return p.requestEchoExtendedDatatypes16BitLengthAndTypeField(
            {ExtendedUnion16(ExtendedStringPair{word(in), ""})});
    if (m == "clientServiceCallEchoUINT8Array")
        return p.requestClientServiceCallEchoUINT8Array(parseList(word(in)));
    if (m == "clientServiceGetLastValueOfEventTCP")
        return p.requestClientServiceGetLastValueOfEventTCP();
    if (m == "clientServiceGetLastValueOfEventUDPUnicast")
        return p.requestClientServiceGetLastValueOfEventUDPUnicast();
    if (m == "clientServiceGetLastValueOfEventUDPMulticast")
        return p.requestClientServiceGetLastValueOfEventUDPMulticast();
    if (m == "getInterfaceVersion")
        return p.requestGetInterfaceVersion();
    if (m == "getTestFieldUINT8")
        return p.requestGetTestFieldUINT8();
    if (m == "setTestFieldUINT8")
        return p.requestSetTestFieldUINT8(static_cast<U8>(u(in)));
    if (m == "getTestFieldUINT8Array")
        return p.requestGetTestFieldUINT8Array();
    if (m == "setTestFieldUINT8Array")
        return p.requestSetTestFieldUINT8Array(parseList(word(in)));
    if (m == "getTestFieldUINT8Reliable")
        return p.requestGetTestFieldUINT8Reliable();
    if (m == "setTestFieldUINT8Reliable")
        return p.requestSetTestFieldUINT8Reliable(static_cast<U8>(u(in)));
    if (m == "getTestFieldUINT8E2E")
        return p.requestGetTestFieldUINT8E2E();
    if (m == "setTestFieldUINT8E2E")
    {
        E2EUINT8Struct s;
        s.value = static_cast<U8>(u(in));
        return p.requestSetTestFieldUINT8E2E(s);
    }
    return -1;
}

void* runDispatcher(void* d)
{
    static_cast<CDispatcher*>(d)->run();
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    const char* conf = nullptr;
    int instance = 1;
    int clientId = 2;
    int verbosity = 1;
    bool discovery = true;
    int c;
    while ((c = getopt(argc, argv, "c:i:l:sv:")) != -1)
    {
        switch (c)
        {
        case 'c':
            conf = optarg;
            break;
        case 'i':
            instance = static_cast<int>(std::strtol(optarg, nullptr, 0));
            break;
        case 'l':
            clientId = static_cast<int>(std::strtol(optarg, nullptr, 0));
            break;
        case 's':
            discovery = false;
            break;
        case 'v':
            verbosity = std::atoi(optarg);
            break;
        default:
            std::fprintf(stderr, "usage: someip-etsprobe -c <conf> [-i <instance>] [-l <client id>] [-s] [-v n]\n");
            return 2;
        }
    }
    if (!conf || CServiceConfigurationManager::loadConf(conf) <= 0)
    {
        std::fprintf(stderr, "someip-etsprobe: no configuration records in %s\n", conf ? conf : "(none)");
        return 1;
    }
    CLogger::init(std::cerr, verbosity);
    CMsgLogger::init(std::cerr, false, verbosity);
    CServiceConfigurationManager::useServiceDiscovery = discovery;
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    CDispatcher dispatcher(128);
    // Set up here, not lazily in the loop thread, which races this thread's
    // first requests.
    dispatcher.initRun();
    CSomeIPProtocolAdapter adapter(dispatcher);
    pthread_t loop;
    if (pthread_create(&loop, nullptr, runDispatcher, &dispatcher) != 0)
        return 1;
    auto probe = std::make_shared<CProbe>(adapter, static_cast<uint16_t>(clientId), static_cast<uint16_t>(instance));
    emit("ready");

    std::string line;
    while (std::getline(std::cin, line))
    {
        std::istringstream in(line);
        std::string cmd;
        if (!(in >> cmd) || cmd[0] == '#')
            continue;
        if (cmd == "quit")
            break;
        if (cmd == "connect")
            probe->connect();
        else if (cmd == "disconnect")
            probe->disconnect();
        else if (cmd == "subscribe")
        {
            const uint16_t group = static_cast<uint16_t>(u(in));
            probe->forgetAck(group);
            probe->subscribeEventGroup(group);
        }
        else if (cmd == "unsubscribe")
            probe->stopSubscribeEventGroup(static_cast<uint16_t>(u(in)));
        else if (cmd == "call")
        {
            const std::string m = word(in);
            const uint16_t expected = probe->sending();
            const int session = call(*probe, m, in);
            if (session < 0)
                emit("unknown method " + m);
            probe->sent(m.c_str(), expected, session < 0 ? -1 : session);
        }
        else if (cmd == "ff" || cmd == "tcp")
        {
            const bool overTcp = cmd == "tcp";
            const auto& methods = overTcp ? kOverTcp : kFireAndForget;
            const std::string m = word(in);
            auto it = methods.find(m);
            std::vector<uint8_t> args;
            std::string t;
            while (in >> t)
                args.push_back(static_cast<uint8_t>(std::strtoul(t.c_str(), nullptr, 0)));
            if (it == methods.end())
            {
                emit("unknown method " + m);
                continue;
            }
            const uint16_t expected = probe->sending();
            const uint16_t session = probe->sendBuilt(overTcp, it->second, overTcp ? REQUEST : REQUEST_NO_RETURN, args);
            // Nothing answers a fire-and-forget request.
            probe->sent(m.c_str(), expected, overTcp || session == 0 ? session : -1);
        }
        else
            emit("unknown command " + cmd);
    }
    probe->disconnect();
    dispatcher.stop();
    pthread_join(loop, nullptr);
    dispatcher.mThreadId = CDispatcher::currentThreadId();
    probe.reset();
    return 0;
}
