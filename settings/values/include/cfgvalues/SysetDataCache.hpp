#ifndef CFGVALUES_SYSETDATACACHE_HPP
#define CFGVALUES_SYSETDATACACHE_HPP

// An application's settings values that it set but the settings server has
// not written yet: per session a pending list, and lists filed under cookies
// while a request runs. Every operation holds the cache's (recursive) mutex.
#include <interfaces/DSYSSysetTypes.hpp>

#include <corekit/ZyMutex.hpp>
#include <corekit/ZyPair.hpp>
#include <corekit/ZyVector.hpp>

namespace NSyset
{
class CSysetDataCache
{
public:
    typedef TZyVector<DSYSSysetTypes::KeyValue> tKeyValueList;
    typedef TZyPair<int, tKeyValueList> tCookiePair;
    typedef TZyVector<tCookiePair> tPairList;
    typedef TZyPair<int, tPairList> tSession;
    typedef TZyVector<tSession> tSessionTable;

    static constexpr int mscPendingCookie = -1;
    static constexpr int mscInvalidSession = -1;

    CSysetDataCache();
    explicit CSysetDataCache(tSessionTable const& table);
    ~CSysetDataCache();

    // A non-negative id that no session in the table and no other started
    // session holds; it stays reserved until endCacheSession.
    int startCacheSession();
    void endCacheSession(int session);
    void insertCacheItem(int session, unsigned int id, CZyBuffer const& value);
    bool lookUpInCache(int session, unsigned int id, CZyBuffer& value);
    tKeyValueList getPendingCache(int session);
    void pendingCache2Normal(int session, int cookie);
    // Merges the pending values into the pair filed under cookie, which
    // becomes the pending pair. A missing cookie is asserted and changes nothing.
    void normalCache2Pending(int session, int cookie);
    void clearCachePair(int session, int cookie, bool lock);
    tSessionTable getCache();
    // The session's pairs, null when the session has none; valid while the
    // caller holds off other users of the cache.
    tPairList* findCacheSession(int session);

private:
    CSysetDataCache(const CSysetDataCache&);
    CSysetDataCache& operator=(const CSysetDataCache&);

    tSessionTable m_table;
    TZyVector<int> m_reserved;
    CZyMutex m_mutex;
};
} // namespace NSyset

#endif
