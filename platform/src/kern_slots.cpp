// Shared-memory slots and doorbells: a peer's slot file, marking and ringing,
// taking slot messages and doorbell marks in.
#include "kern_internal.hpp"

namespace plat_k
{
// A sealed shared-memory file of n bytes (0600), mapped; -1 on failure.
int shm_make(const char* name, size_t n, void** map)
{
    int fd = int(syscall(SYS_memfd_create, name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0)
        return -1;
    fd_track(fd);
    if (fchmod(fd, 0600) < 0 || ftruncate(fd, off_t(n)) < 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) < 0)
    {
        close_fd(fd);
        return -1;
    }
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
    {
        close_fd(fd);
        return -1;
    }
    *map = p;
    return fd;
}

// Test hook: the calling thread's next slot message carries a bad field.
thread_local int t_slot_fault = 0;

// Takes the message waiting in link lp's slot into the channel's queue;
// false = a bad slot: drop the link. Channel mutex held.
bool take_slot(Channel& ch, const std::shared_ptr<Link>& lp, bool from_reader)
{
    Link& l = *lp;
    SlotHdr* s = l.slot;
    if (!s || s->state.load(std::memory_order_acquire) != S_POSTED)
        return true;
    // each field read once: the peer may change them under us
    const uint32_t gen = __atomic_load_n(&s->gen, __ATOMIC_RELAXED);
    const uint32_t seq = __atomic_load_n(&s->seq, __ATOMIC_RELAXED);
    const uint32_t len = __atomic_load_n(&s->len, __ATOMIC_RELAXED);
    const uint32_t off = __atomic_load_n(&s->off, __ATOMIC_RELAXED);
    const uint32_t dst = __atomic_load_n(&s->dst, __ATOMIC_RELAXED);
    const int32_t coid = __atomic_load_n(&s->coid, __ATOMIC_RELAXED);
    const int32_t prio = __atomic_load_n(&s->prio, __ATOMIC_RELAXED);
    auto prev = l.cur.lock();
    if (gen != l.gen || off < kSlotHead || off > kSlotBytes || len > kSlotBytes - off ||
        (prev && prev->state == M_QUEUED) || l.partial)
        return false; // one outstanding message per client thread
    auto m = std::make_shared<Msg>();
    m->buf = len >= 4096 ? chunk_buf() : plain_buf(len);
    memcpy(m->buf.get(), slot_data(s) + off, len);
    m->got = m->total = len;
    m->dst = std::min<size_t>(dst, PLAT__MSG_MAX);
    m->coid = coid;
    m->prio = std::max(0, std::min(255, int(prio)));
    m->tid = l.tid;
    m->pid = l.pid;
    m->nd = l.nd;
    m->seq = seq;
    m->scoid = scoid_of(ch, l.pid);
    m->link = lp;
    m->slot = true;
    uint32_t e = S_POSTED;
    if (!s->state.compare_exchange_strong(e, S_TAKEN))
        return false;
    l.cur = m;
    enqueue(ch, m, from_reader);
    return true;
}

} // namespace plat_k

using namespace plat_k;

extern "C"
{

    void plat__slot_fault(int what)
    {
        t_slot_fault = what;
    }

    int plat__channel_slots(int chid)
    {
        return under_channel(chid,
                             [](Channel& ch)
                             {
                                 int n = 0;
                                 for (auto& e : ch.links)
                                     if (e.second->slot && e.second->slot->state.load() == S_POSTED)
                                         ++n;
                                 return n;
                             });
    }
} // extern "C"
