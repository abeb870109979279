#ifndef PERSISTENCY_PERSSTUBWRAPPER_HPP
#define PERSISTENCY_PERSSTUBWRAPPER_HPP

// The layer of the client interface's stub that gives every registered
// client session a small key (256 up to 4094, then from 1 again) and maps it
// to the framework's register session of that registration.
#include <interfaces/DSYSPersistencyStub.hpp>

#include <utility>
#include <vector>

class CPersSessionMap
{
public:
    static constexpr int sMaxSessions = 4094;

    // The new key of the session, -1 when every key is taken.
    int add(int session);
    // The key of the session's first pair, -1 when it has none.
    int remove(int session);
    // The session of a key, -1 for an unknown key.
    int sessionOf(int key) const;
    bool hasKey(int key) const;
    int current() const { return mCur; }
    int total() const { return mTotal; }

private:
    int nextKey(int key) const { return key < 0 ? 256 : (key > 4093 ? 1 : key + 1); }

    std::vector<std::pair<int, int>> mMap; // sorted by key
    int mLastKey = -1;
    int mCur = 0;
    int mTotal = 0;
};

// The stub implementation derives from the wrapper and fills the request
// handlers.
class CPersStubWrapper : public CDSYSPersistencyStub
{
public:
    // For the register request being served.
    int registerCurrentSession();
    int processUnregisterRequest(int session);
    // Makes the register session of the key receive the next answer.
    void addActiveSession(int key);
    CPersSessionMap const& sessionMap() const { return mSessions; }

private:
    CPersSessionMap mSessions;
};

#endif
