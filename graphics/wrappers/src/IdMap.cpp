#include <gfxwrap/IdMap.hpp>

#include <communication/Logging.h>

#include <plat/shm.h>

#include <new>

namespace gfxwrap
{

IdMap::IdMap(const char* prefix, bool client) : m_prefix(prefix), m_client(client), m_sem(kSemName) {}

IdMap::~IdMap()
{
    // The destructor of the semaphore would unlink its name: release() decides that.
    m_sem.close();
}

bool IdMap::attach(unsigned long pid, const char* name)
{
    if (m_attached)
    {
        return m_map != nullptr;
    }
    m_attached = true;
    const bool taken = lock();
    if (m_shm.open(kShmName, 0, sizeof(IdArray)))
    {
        m_map = static_cast<IdArray*>(m_shm.data());
        if (m_shm.created())
        {
            COMM_LOG("%s pid = %lu:%s create map", m_prefix, pid, name);
            new (m_map) IdArray();
        }
        else
        {
            COMM_LOG("%s pid = %lu:%s use map", m_prefix, pid, name);
        }
        if (!m_client || !m_shm.created())
        {
            const auto range = m_map->iterator();
            for (const ScreenIdMap* e = range.first; e != range.second; ++e)
            {
                COMM_LOG("%s pid = %lu: map %lu => %lu", m_prefix, pid, static_cast<unsigned long>(e->id),
                         static_cast<unsigned long>(e->mappedId));
            }
        }
    }
    unlock(taken);
    return m_map != nullptr;
}

int IdMap::store(unsigned long pid, const char* name, uint32_t id, uint32_t mappedId)
{
    attach(pid, name);
    if (!m_map)
    {
        COMM_ERROR("%s pid = %lu:%s ERROR: can not create map", m_prefix, pid, name);
        return 0;
    }
    const bool taken = lock();
    bool stored = false;
    const auto range = m_map->iterator();
    for (ScreenIdMap* e = range.first; e != range.second; ++e)
    {
        if (e->id == id)
        {
            e->mappedId = mappedId;
            stored = true;
            break;
        }
    }
    if (!stored)
    {
        stored = m_map->pushIfPossible(ScreenIdMap{id, mappedId});
    }
    unlock(taken);
    if (!stored)
    {
        COMM_ERROR("%s pid = %lu:%s ERROR: map is full", m_prefix, pid, name);
        return 0;
    }
    COMM_LOG("%s pid = %lu: map %lu => %lu", m_prefix, pid, static_cast<unsigned long>(id),
             static_cast<unsigned long>(mappedId));
    return -1;
}

uint32_t IdMap::follow(uint32_t id)
{
    if (!m_map)
    {
        return id;
    }
    const bool taken = lock();
    const auto range = m_map->iterator();
    for (const ScreenIdMap* e = range.first; e != range.second; ++e)
    {
        if (e->id == id)
        {
            id = e->mappedId;
        }
    }
    unlock(taken);
    return id;
}

bool IdMap::lookup(uint32_t id, uint32_t& mappedId)
{
    if (!m_map)
    {
        return false;
    }
    bool found = false;
    const bool taken = lock();
    const auto range = m_map->iterator();
    for (const ScreenIdMap* e = range.first; e != range.second; ++e)
    {
        if (e->id == id)
        {
            mappedId = e->mappedId;
            found = true;
        }
    }
    unlock(taken);
    return found;
}

void IdMap::release()
{
    if (!m_shm.isOpen())
    {
        m_sem.close();
        return;
    }
    const bool taken = lock();
    m_map = nullptr;
    const bool last = m_shm.close();
    if (last)
    {
        plat_sem_unlink(kSemName);
    }
    unlock(taken);
    m_sem.close();
}

} // namespace gfxwrap
