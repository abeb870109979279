// The process's socket transport: the fds closed in a forked child, frames
// (48-byte header, chunks), sending and receiving them, recycled read buffers.
#include "kern_internal.hpp"

namespace plat_k
{
namespace
{
std::atomic<uint64_t> g_fdbits[kFdTrack / 64];
} // namespace
void fd_track(int fd)
{
    if (fd >= 0 && fd < kFdTrack)
        g_fdbits[fd / 64].fetch_or(1ULL << (fd % 64));
}
void fd_untrack(int fd)
{
    if (fd >= 0 && fd < kFdTrack)
        g_fdbits[fd / 64].fetch_and(~(1ULL << (fd % 64)));
}
void fd_close_all_tracked()
{
    for (int i = 0; i < kFdTrack / 64; ++i)
    {
        uint64_t b = g_fdbits[i].exchange(0);
        while (b)
        {
            int bit = __builtin_ctzll(b);
            b &= b - 1;
            close(i * 64 + bit);
        }
    }
}

// Copies the iov range starting at offset into out (at most max parts).
int iov_slice(const plat_iov_t* iov, int parts, size_t offset, size_t len, struct iovec* out, int max)
{
    int k = 0;
    for (int i = 0; i < parts && len > 0 && k < max; ++i)
    {
        size_t l = iov[i].iov_len;
        if (offset >= l)
        {
            offset -= l;
            continue;
        }
        size_t take = std::min(l - offset, len);
        out[k].iov_base = static_cast<char*>(iov[i].iov_base) + offset;
        out[k].iov_len = take;
        ++k;
        len -= take;
        offset = 0;
    }
    return k;
}

size_t iov_copy_to(const plat_iov_t* iov, int parts, size_t offset, const char* src, size_t len)
{
    size_t done = 0;
    for (int i = 0; i < parts && done < len; ++i)
    {
        size_t l = iov[i].iov_len;
        if (offset >= l)
        {
            offset -= l;
            continue;
        }
        size_t take = std::min(l - offset, len - done);
        memcpy(static_cast<char*>(iov[i].iov_base) + offset, src + done, take);
        done += take;
        offset = 0;
    }
    return done;
}

size_t iov_copy_from(char* dst, const plat_iov_t* iov, int parts, size_t offset, size_t len)
{
    size_t done = 0;
    for (int i = 0; i < parts && done < len; ++i)
    {
        size_t l = iov[i].iov_len;
        if (offset >= l)
        {
            offset -= l;
            continue;
        }
        size_t take = std::min(l - offset, len - done);
        memcpy(dst + done, static_cast<const char*>(iov[i].iov_base) + offset, take);
        done += take;
        offset = 0;
    }
    return done;
}

// Sends one frame: header plus iov data, blocking, retried on EINTR.
ssize_t send_frame(int fd, const Hdr* h, const struct iovec* data, int nd, int flags, int pass_fd, int pass_fd2)
{
    struct iovec v[66];
    int k = 0;
    if (h)
    {
        v[k].iov_base = const_cast<Hdr*>(h);
        v[k].iov_len = sizeof(Hdr);
        ++k;
    }
    for (int i = 0; i < nd && k < 66; ++i)
        if (data[i].iov_len)
            v[k++] = data[i];
    msghdr mh{};
    mh.msg_iov = v;
    mh.msg_iovlen = size_t(k);
    char cbuf[CMSG_SPACE(2 * sizeof(int))];
    if (pass_fd >= 0)
    {
        const int fds[2] = {pass_fd, pass_fd2};
        const size_t n = pass_fd2 >= 0 ? 2 : 1;
        memset(cbuf, 0, sizeof cbuf);
        mh.msg_control = cbuf;
        mh.msg_controllen = CMSG_SPACE(n * sizeof(int));
        cmsghdr* c = CMSG_FIRSTHDR(&mh);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(n * sizeof(int));
        memcpy(CMSG_DATA(c), fds, n * sizeof(int));
    }
    for (;;)
    {
        ssize_t n = sendmsg(fd, &mh, flags | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// Sends len bytes of the parts from offset on as raw frames of at most one
// chunk; a client rings its link's mark in the doorbell b after each.
int send_raw(int fd, const plat_iov_t* iov, int parts, size_t offset, size_t len, Bell* b, int mark)
{
    for (size_t done = 0; done < len;)
    {
        size_t n = std::min<size_t>(len - done, PLAT__FRAME_CHUNK);
        struct iovec sl[64];
        int k = iov_slice(iov, parts, offset + done, n, sl, 64);
        if (send_frame(fd, nullptr, sl, k, 0) < 0)
            return -1;
        ring_bell(b, mark, true);
        done += n;
    }
    return 0;
}

// Sends header + data, splitting data beyond one chunk into raw frames.
int send_chunked(int fd, Hdr h, const plat_iov_t* iov, int parts, size_t offset, size_t total, int pass_fd, Bell* b,
                 int mark)
{
    size_t first = std::min<size_t>(total, PLAT__FRAME_CHUNK);
    h.len = uint32_t(first);
    h.total = uint32_t(total);
    struct iovec sl[64];
    int k = iov_slice(iov, parts, offset, first, sl, 64);
    if (send_frame(fd, &h, sl, k, 0, pass_fd) < 0)
        return -1;
    ring_bell(b, mark, true);
    return send_raw(fd, iov, parts, offset + first, total - first, b, mark);
}

ChunkPool* g_chunks = new ChunkPool(); // never destroyed: buffers may be returned at exit

Buf chunk_buf()
{
    {
        std::lock_guard<std::mutex> l(g_chunks->mu);
        if (!g_chunks->free.empty())
        {
            char* p = g_chunks->free.back();
            g_chunks->free.pop_back();
            return Buf(p, BufFree{true});
        }
    }
    return Buf(new char[PLAT__FRAME_CHUNK], BufFree{true});
}

} // namespace plat_k
