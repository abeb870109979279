// Reading and writing the local protocol's messages, shared by the handlers
// of offers, finds and subscriptions.
#pragma once

#include <finderd/SDServer.hpp>

#include <someip/InputDropCounters.hpp>
#include <someip/LocalSDSerializer.hpp>
#include <someip/Logger.hpp>

#include <string>

namespace SomeIPSD
{
namespace Local
{

// Reads the fields in order; false (nothing more read) at the first one the
// payload does not hold whole.
struct Fields
{
    explicit Fields(SomeIP::CSomeIPMessage& m) : msg(m) {}
    template <class T> Fields& operator>>(T& v)
    {
        if (ok && Private::LocalSDSerializer<T>::deserialize(msg.getPayLoadIStream(), v) < 0)
            ok = false;
        return *this;
    }
    SomeIP::CSomeIPMessage& msg;
    bool ok = true;
};

// Writes the fields in order; false once one could not be written.
template <class T> bool put(SomeIP::CSomeIPMessage& msg, const T& v)
{
    return Private::LocalSDSerializer<T>::serialize(msg.getPayLoadOStream(), v) >= 0;
}

inline bool unreadable(const char* text)
{
    SomeIP::CInputDropCounters::add(SomeIP::CInputDropCounters::LocalRequestUnreadable);
    SomeIP::logError() << text << SomeIP::CLogger::_ENDLOG;
    return false;
}

inline bool sameConnection(const connection_t& a, const connection_t& b)
{
    return a.lock().get() == b.lock().get();
}

// A message of the local protocol to one user.
inline void prepare(SomeIP::CSomeIPMessage& msg, uint16_t method, uint16_t sessionId, uint16_t clientId = 0)
{
    msg.setServiceID(0xFFFF);
    msg.setMethodID(method);
    msg.setClientID(clientId);
    msg.setSessionID(sessionId);
    msg.setProtoVersion(SomeIP::VERSION);
    msg.setInterfaceVersion(1);
    msg.setMessageType(SomeIP::NOTIFICATION);
    msg.setReturnCode(0);
}

inline std::string connectionText(const connection_t& c)
{
    auto s = c.lock();
    if (!s)
        return "(gone)";
    char b[SomeIP::CIPTuple::DUMP_SIZE];
    return SomeIP::CIPTuple(s->getPeerIP(), s->getPeerPort()).dump(b);
}

} // namespace Local
} // namespace SomeIPSD
