#ifndef CFGVALUES_SYSETCLIENTDATAACCESSOR_HPP
#define CFGVALUES_SYSETCLIENTDATAACCESSOR_HPP

// Reads a settings value by item id from the application's cache, else the
// settings page (through the coding mapping), else the built-in defaults.
#include <cfgvalues/SysetDataCache.hpp>

#include <corekit/ZyThreadSafeRefCounter.hpp>

namespace NSyset
{
class CSysetClientDataAccessor : public CZyThreadSafeRefCounter
{
public:
    CSysetClientDataAccessor();
    CSysetClientDataAccessor(const char* pagePath, const char* lockPath);
    ~CSysetClientDataAccessor() override;

    // Deletes the accessor with its last reference.
    void lastReferenceRemoved() override;

    void setSharedPathes(const char* pagePath, const char* lockPath);
    bool isAttachedToShmem() const { return m_attached; }
    void update();

    // 0 from the cache or the page, 5 from the defaults, 4 the page holds
    // another version (value is the default, empty when there is none),
    // 1 no value (value unchanged).
    int getBuffer(int session, unsigned int id, CZyBuffer& value);

    int startCacheSession() { return m_cache.startCacheSession(); }
    void endCacheSession(int session) { m_cache.endCacheSession(session); }
    void insertCacheItem(int session, unsigned int id, CZyBuffer const& value)
    {
        m_cache.insertCacheItem(session, id, value);
    }
    void clearCachePair(int session, int cookie) { m_cache.clearCachePair(session, cookie, true); }
    void normalCache2Pending(int session, int cookie) { m_cache.normalCache2Pending(session, cookie); }
    void pendingCache2Normal(int session, int cookie) { m_cache.pendingCache2Normal(session, cookie); }
    CSysetDataCache::tKeyValueList getPendingCache(int session) { return m_cache.getPendingCache(session); }

private:
    CSysetClientDataAccessor(const CSysetClientDataAccessor&);
    CSysetClientDataAccessor& operator=(const CSysetClientDataAccessor&);

    CSysetDataCache m_cache;
    bool m_attached;
};
} // namespace NSyset

#endif
