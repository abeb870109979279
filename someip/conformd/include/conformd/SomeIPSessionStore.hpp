// Sessions of requests answered later: a copy of the current session saved
// under a key, copied back when the answer is ready.
#pragma once

#include <someip/SomeIPProtocolAdapter.hpp>

#include <cstdint>
#include <map>
#include <memory>

class CSomeIPSessionStore
{
public:
    CSomeIPSessionStore() = default;
    ~CSomeIPSessionStore();
    CSomeIPSessionStore(const CSomeIPSessionStore&) = delete;
    CSomeIPSessionStore& operator=(const CSomeIPSessionStore&) = delete;

    // Saves a copy of current under a new key (the first is 1). Only the
    // latest session is kept: an older one could never be answered, and the
    // table would only grow.
    uint32_t saveSession(const SomeIP::CSomeIPSession& current);
    // Copies the session of key over current and removes it; false, leaving
    // current as it is, when there is none.
    bool restoreSession(uint32_t key, SomeIP::CSomeIPSession& current);
    size_t size() const { return mSaved.size(); }

private:
    struct Saved
    {
        std::weak_ptr<SomeIP::sender_receiver_t> senderReceiver;
        unsigned short methodId = 0;
        unsigned short clientId = 0;
        unsigned short sessionId = 0;
        sockaddr* source = nullptr; // owned copy
    };
    static void release(Saved& s);

    uint32_t mCounter = 0;
    std::map<uint32_t, Saved> mSaved;
};
