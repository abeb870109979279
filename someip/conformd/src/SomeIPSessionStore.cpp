#include <conformd/SomeIPSessionStore.hpp>

#include <someip/Socket.hpp>

using namespace SomeIP;

CSomeIPSessionStore::~CSomeIPSessionStore()
{
    for (auto& entry : mSaved)
        release(entry.second);
}

void CSomeIPSessionStore::release(Saved& s)
{
    releaseClone(s.source);
    s.source = nullptr;
}

uint32_t CSomeIPSessionStore::saveSession(const CSomeIPSession& current)
{
    for (auto& entry : mSaved)
        release(entry.second);
    mSaved.clear();
    const uint32_t key = ++mCounter;
    Saved& s = mSaved[key];
    s.senderReceiver = current.mSenderReceiver;
    s.methodId = current.mMethodID;
    s.clientId = current.mClientID;
    s.sessionId = current.mSessionID;
    s.source = clone(current.mpSourceAddress);
    return key;
}

bool CSomeIPSessionStore::restoreSession(uint32_t key, CSomeIPSession& current)
{
    auto it = mSaved.find(key);
    if (it == mSaved.end())
        return false;
    Saved& s = it->second;
    current.mSenderReceiver = s.senderReceiver;
    current.mMethodID = s.methodId;
    current.mClientID = s.clientId;
    current.mSessionID = s.sessionId;
    releaseClone(current.mpSourceAddress);
    current.mpSourceAddress = s.source; // ownership moves to the session
    s.source = nullptr;
    mSaved.erase(it);
    return true;
}
