// The window id map: pairs (id, mapped id) that every process of the world
// shares, in the object "/shm_screen_prop_map" under the named semaphore
// "/sem_screen_prop_map".
#pragma once

#include <communication/GuardedStaticArray.hpp>
#include <communication/Semaphore.hpp>
#include <communication/SharedMem.hpp>

#include <cstdint>

namespace gfxwrap
{

struct ScreenIdMap
{
    uint32_t id;
    uint32_t mappedId;
};

using IdArray = communication::GuardedStaticArray<ScreenIdMap, 32, false>;
static_assert(sizeof(IdArray) == 272, "the map is a layout every process shares");

class IdMap
{
public:
    static constexpr const char* kShmName = "shm_screen_prop_map";
    static constexpr const char* kSemName = "/sem_screen_prop_map";

    // Opens the semaphore. prefix heads the log lines ("[libscreen]"); a
    // client logs the entries only of a map it found.
    IdMap(const char* prefix, bool client);
    ~IdMap();
    IdMap(const IdMap&) = delete;
    IdMap& operator=(const IdMap&) = delete;

    // Maps the object on the first call of the process; true when it is mapped.
    bool attach(unsigned long pid, const char* name);
    bool attached() const { return m_attached; }
    bool mapped() const { return m_map != nullptr; }

    // -1 when stored (a known id takes the new mapped id), 0 when full or unmapped.
    int store(unsigned long pid, const char* name, uint32_t id, uint32_t mappedId);
    // Visits the entries in order; each whose id is the current id replaces it.
    uint32_t follow(uint32_t id);
    // The mapped id of the last entry with this id; false when none.
    bool lookup(uint32_t id, uint32_t& mappedId);

    // At unload: releases the object; the semaphore's name goes only with
    // the object's, by its last user, so the others keep their lock.
    void release();

private:
    // A holder that does not post within the time-out is overtaken; then
    // nothing is posted either, or the count would grow past one.
    bool lock() { return m_sem.wait(); }
    void unlock(bool taken)
    {
        if (taken)
        {
            m_sem.post();
        }
    }

    const char* m_prefix;
    bool m_client;
    communication::Semaphore m_sem;
    communication::SharedMem m_shm;
    IdArray* m_map = nullptr;
    bool m_attached = false;
};

} // namespace gfxwrap
