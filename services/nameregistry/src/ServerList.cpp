/*
 * Keeps the registered entries in two views, a vector sorted by name and a multimap by id, which
 * insert and remove change together so that both hold the same pointers. Name look-ups and removal
 * start from one binary search; the list owns the entries and frees them on removal or
 * destruction.
 */
#include "ServerList.hpp"

#include <cstring>

bool ServerEntry::isTcp() const
{
    // At least two characters must precede the suffix: 'ab_tcp' (6) passes, 'a_tcp' (5) does not.
    const std::size_t n = std::strlen(name.getBuffer());
    return n > 5 && std::strcmp(name.getBuffer() + n - 4, "_tcp") == 0;
}

ServerList::~ServerList()
{
    for (ServerEntry* e : mEntries)
        delete e;
}

int ServerList::lowerBound(const char* name) const
{
    int first = 0;
    int n = static_cast<int>(mEntries.size());
    while (n > 0)
    {
        const int half = n / 2;
        // For 'd' in {a, c, e}: 'c' is less, so first becomes 2 and n 1; 'e' is not, so n becomes
        // 0 and 2 is returned.
        if (std::strcmp(mEntries[static_cast<std::size_t>(first + half)]->name.getBuffer(), name) < 0)
        {
            first += half + 1;
            n -= half + 1;
        }
        else
            n = half;
    }
    return first;
}

void ServerList::insert(ServerEntry* entry)
{
    // Upper bound: behind every entry whose name is not greater.
    int at = lowerBound(entry->name.getBuffer());
    while (at < static_cast<int>(mEntries.size()) &&
           std::strcmp(mEntries[static_cast<std::size_t>(at)]->name.getBuffer(), entry->name.getBuffer()) == 0)
        ++at;
    mEntries.insert(at, entry);
    mById.emplace(key(entry->serverId), entry);
    ++mCumulative;
}

ServerEntry* ServerList::findByName(const char* name) const
{
    const int at = lowerBound(name);
    if (at < static_cast<int>(mEntries.size()) &&
        std::strcmp(mEntries[static_cast<std::size_t>(at)]->name.getBuffer(), name) == 0)
        return mEntries[static_cast<std::size_t>(at)];
    return nullptr;
}

ServerEntry* ServerList::findById(const ServerId& id) const
{
    const auto it = mById.find(key(id));
    return it != mById.end() ? it->second : nullptr;
}

bool ServerList::remove(ServerEntry* entry)
{
    // The entry lies among those of its name.
    const char* const name = entry->name.getBuffer();
    int at = lowerBound(name);
    while (at < static_cast<int>(mEntries.size()) && mEntries[static_cast<std::size_t>(at)] != entry &&
           std::strcmp(mEntries[static_cast<std::size_t>(at)]->name.getBuffer(), name) == 0)
        ++at;
    if (at >= static_cast<int>(mEntries.size()) || mEntries[static_cast<std::size_t>(at)] != entry)
        return false;
    mEntries.erase(at);
    // Several entries may share the id, so the pointer picks the one to unlink; this reads the
    // entry and must come before the delete.
    const auto range = mById.equal_range(key(entry->serverId));
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == entry)
        {
            mById.erase(it);
            break;
        }
    delete entry;
    return true;
}
