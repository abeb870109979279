/*
 * Keeps a bounded table of registered sessions, sorted by key, and puts logging wrappers on top of
 * it. Registering a session hands out a key, unregistering finds the session again and frees its
 * place, and activation turns a key into the session that the base class wants. Registering and
 * unregistering both report failure as -1 after writing an error log.
 */
#include <persistency/PersStubWrapper.hpp>
#include <persistency/PersTrace.hpp>

#include <algorithm>

namespace
{
bool keyBefore(std::pair<int, int> const& a, int key)
{
    return a.first < key;
}
} // namespace

int CPersSessionMap::add(int session)
{
    if (mCur > sMaxSessions - 1)
    {
        return -1;
    }
    ++mCur;
    ++mTotal;
    int key = nextKey(mLastKey);
    // A candidate still in the map is skipped, so two registered sessions never share a key.
    while (hasKey(key))
    {
        key = nextKey(key);
    }
    mLastKey = key;
    mMap.insert(std::lower_bound(mMap.begin(), mMap.end(), key, keyBefore), std::make_pair(key, session));
    return key;
}

int CPersSessionMap::remove(int session)
{
    // The map is sorted by key, not by session, so this search is linear. If a session was added
    // twice, only its entry with the lowest key goes.
    for (auto it = mMap.begin(); it != mMap.end(); ++it)
    {
        if (it->second == session)
        {
            int const key = it->first;
            mMap.erase(it);
            --mCur;
            return key;
        }
    }
    return -1;
}

int CPersSessionMap::sessionOf(int key) const
{
    auto const it = std::lower_bound(mMap.begin(), mMap.end(), key, keyBefore);
    return it != mMap.end() && it->first == key ? it->second : -1;
}

bool CPersSessionMap::hasKey(int key) const
{
    auto const it = std::lower_bound(mMap.begin(), mMap.end(), key, keyBefore);
    return it != mMap.end() && it->first == key;
}

int CPersStubWrapper::registerCurrentSession()
{
    int const session = getCurrentSession();
    int const key = mSessions.add(session);
    if (key < 0)
    {
        PersTrace::errorLog("PersSrvDBG: CPersStubWrapper::registerCurrentSession(): max sessions count reached!");
        return -1;
    }
    PersTrace::message("PersSrvDBG: CPersStubWrapper: session_map_add [key=%i,session=%i,sCur=%i,sTotal=%i]", key,
                       session, mSessions.current(), mSessions.total());
    return key;
}

int CPersStubWrapper::processUnregisterRequest(int session)
{
    int const key = mSessions.remove(session);
    if (key < 0)
    {
        PersTrace::errorLog("PersSrvDBG: CPersStubWrapper::processUnregisterRequest(): unknown session '%i'!", session);
        return -1;
    }
    PersTrace::message("PersSrvDBG: CPersStubWrapper: session_map_remove [key=%i,session=%i,sCur=%i,sTotal=%i]", key,
                       session, mSessions.current(), mSessions.total());
    return key;
}

void CPersStubWrapper::addActiveSession(int key)
{
    int const session = mSessions.sessionOf(key);
    // sessionOf() gives -1 for an unknown key, but a stored session could hold that value too, so
    // hasKey() decides.
    if (!mSessions.hasKey(key))
    {
        PersTrace::errorLog("PersSrvDBG: CPersStubWrapper::addActiveSession(): unknown key '%i'!", key);
        return;
    }
    CZyRegisterStubBase::addActiveSession(session);
}
