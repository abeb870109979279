// The session table of the client data cache.
#include <cfgvalues/SysetDataCache.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>

#include <algorithm>
#include <mutex>
#include <random>

namespace NSyset
{
namespace
{
typedef TZyAutoLock<CZyMutex> tLock;

// Seeded once per process: reseeding from the clock gave two starts within
// one second the same id.
int drawSessionId()
{
    static std::mutex guard;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard<std::mutex> hold(guard);
    return static_cast<int>(generator() & 0x7FFFFFFFu);
}

int findPair(CSysetDataCache::tPairList const& pairs, int cookie)
{
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].first == cookie)
            return static_cast<int>(i);
    return -1;
}

// Same id: value replaced; new id: appended.
void putValue(CSysetDataCache::tKeyValueList& list, DSYSSysetTypes::KeyValue const& kv)
{
    for (DSYSSysetTypes::KeyValue& have : list)
        if (have.id == kv.id)
        {
            have.value = kv.value;
            return;
        }
    list.push_back(kv);
}

bool findValue(CSysetDataCache::tKeyValueList const& list, unsigned int id, CZyBuffer& value)
{
    for (DSYSSysetTypes::KeyValue const& kv : list)
        if (kv.id == id)
        {
            value = kv.value;
            return true;
        }
    return false;
}
} // namespace

CSysetDataCache::CSysetDataCache() : m_mutex(true, CZyMutex::RECURSIVE) {}

CSysetDataCache::CSysetDataCache(tSessionTable const& table) : m_table(table), m_mutex(true, CZyMutex::RECURSIVE) {}

CSysetDataCache::~CSysetDataCache() {}

int CSysetDataCache::startCacheSession()
{
    tLock hold(m_mutex);
    for (;;)
    {
        const int id = drawSessionId();
        if (findCacheSession(id) == nullptr && std::find(m_reserved.begin(), m_reserved.end(), id) == m_reserved.end())
        {
            m_reserved.push_back(id);
            return id;
        }
    }
}

void CSysetDataCache::endCacheSession(int session)
{
    tLock hold(m_mutex);
    for (std::size_t i = 0; i < m_table.size(); ++i)
        if (m_table[i].first == session)
        {
            m_table.erase(static_cast<int>(i));
            break;
        }
    m_reserved.erase(std::remove(m_reserved.begin(), m_reserved.end(), session), m_reserved.end());
}

void CSysetDataCache::insertCacheItem(int session, unsigned int id, CZyBuffer const& value)
{
    if (session < 0)
        return;
    tLock hold(m_mutex);
    tPairList* pairs = findCacheSession(session);
    if (pairs == nullptr)
    {
        m_table.push_back(tSession(session, tPairList()));
        pairs = &m_table.back().second;
    }
    const DSYSSysetTypes::KeyValue kv(id, value);
    const int pending = findPair(*pairs, mscPendingCookie);
    if (pending < 0)
    {
        tKeyValueList list;
        list.push_back(kv);
        pairs->push_back(tCookiePair(mscPendingCookie, list));
        return;
    }
    putValue((*pairs)[pending].second, kv);
}

bool CSysetDataCache::lookUpInCache(int session, unsigned int id, CZyBuffer& value)
{
    if (session < 0)
        return false;
    tLock hold(m_mutex);
    const tPairList* pairs = findCacheSession(session);
    if (pairs == nullptr)
        return false;
    for (tCookiePair const& pair : *pairs)
        if (pair.first == mscPendingCookie && findValue(pair.second, id, value))
            return true;
    for (std::size_t i = pairs->size(); i-- > 0;)
        if ((*pairs)[i].first != mscPendingCookie && findValue((*pairs)[i].second, id, value))
            return true;
    return false;
}

CSysetDataCache::tKeyValueList CSysetDataCache::getPendingCache(int session)
{
    tLock hold(m_mutex);
    const tPairList* pairs = findCacheSession(session);
    if (pairs == nullptr)
        return tKeyValueList();
    const int pending = findPair(*pairs, mscPendingCookie);
    return pending < 0 ? tKeyValueList() : (*pairs)[pending].second;
}

void CSysetDataCache::pendingCache2Normal(int session, int cookie)
{
    tLock hold(m_mutex);
    tPairList* pairs = findCacheSession(session);
    if (pairs == nullptr)
        return;
    const int pending = findPair(*pairs, mscPendingCookie);
    if (pending >= 0)
        (*pairs)[pending].first = cookie;
}

void CSysetDataCache::normalCache2Pending(int session, int cookie)
{
    if (cookie == mscPendingCookie)
    {
        doCheapAssert(__LINE__, "CSysetDataCache");
        return;
    }
    tLock hold(m_mutex);
    tPairList* pairs = findCacheSession(session);
    // The cookie first: without it the pending values must stay where they are.
    if (pairs == nullptr || findPair(*pairs, cookie) < 0)
    {
        doCheapAssert(__LINE__, "CSysetDataCache");
        return;
    }
    tKeyValueList pendingValues;
    const int pending = findPair(*pairs, mscPendingCookie);
    if (pending >= 0 && !(*pairs)[pending].second.empty())
    {
        pendingValues = (*pairs)[pending].second;
        pairs->erase(pending);
    }
    tCookiePair& target = (*pairs)[findPair(*pairs, cookie)];
    for (DSYSSysetTypes::KeyValue const& kv : pendingValues)
        putValue(target.second, kv);
    target.first = mscPendingCookie;
}

void CSysetDataCache::clearCachePair(int session, int cookie, bool lock)
{
    if (lock)
        m_mutex.lock();
    tPairList* pairs = findCacheSession(session);
    if (pairs != nullptr)
    {
        const int at = findPair(*pairs, cookie);
        if (at >= 0)
            pairs->erase(at);
    }
    if (lock)
        m_mutex.unlock();
}

CSysetDataCache::tSessionTable CSysetDataCache::getCache()
{
    tLock hold(m_mutex);
    return m_table;
}

CSysetDataCache::tPairList* CSysetDataCache::findCacheSession(int session)
{
    tLock hold(m_mutex);
    for (tSession& s : m_table)
        if (s.first == session)
            return &s.second;
    return nullptr;
}
} // namespace NSyset
