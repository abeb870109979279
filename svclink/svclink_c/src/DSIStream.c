/* The stream record: typed reads and writes of one body, and its send and
 * receive over message passing in segments. */
#define _GNU_SOURCE
#include "DSIInternal.h"

#include <plat/neutrino.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Bodies larger than this are refused by the receiver. */
#define DSI_MAX_BODY (64 * 1024 * 1024)
/* Longest wait for the next segment of a message when the caller gave no
 * time-out: a sender that dies between segments must not hold the receiver. */
#define DSI_SEGMENT_TIMEOUT_MS 5000

/* Only zeroes the record, so a stream that still owns a buffer must go through DSIClose instead,
   or the buffer is lost. */
void DSIOpen(DSIStream* stream)
{
    if (stream)
        memset(stream, 0, sizeof *stream);
}

/* Frees the body and clears the header, positions and error flag too. The result is an empty
   stream that can be written or received into again without DSIOpen. */
void DSIClose(DSIStream* stream)
{
    if (!stream)
        return;
    free(stream->buffer);
    memset(stream, 0, sizeof *stream);
}

/* Prepares an empty body with exactly size bytes of room and clears the error flag. A buffer that
   already has this capacity is kept, and a negative size closes the stream. It returns nothing, so
   after a size above 0 the caller has to check buffer for NULL, as DSIReceiveNow does. */
void DSIReset(DSIStream* stream, int size)
{
    if (!stream)
        return;
    if (size < 0)
    {
        DSIClose(stream);
        return;
    }
    if (size != stream->capacity || (size > 0 && !stream->buffer))
    {
        free(stream->buffer);
        stream->buffer = size > 0 ? (unsigned char*)malloc((size_t)size) : NULL;
        stream->capacity = stream->buffer ? size : 0;
    }
    stream->size = 0;
    stream->readPos = 0;
    stream->error = 0;
}

/* Grows the buffer and keeps its contents; it never shrinks it. Pointers into the old buffer are
   invalid after a successful growth. */
int DSISetCapacity(DSIStream* stream, int capacity)
{
    if (!stream)
    {
        errno = EINVAL;
        return -1;
    }
    if (stream->capacity >= capacity)
        return 0;
    if (capacity > INT_MAX - 128)
    {
        /* Capacity 0 makes the next write ask for memory again. The old block is still held in
           buffer and is freed by DSIClose. */
        stream->capacity = 0;
        errno = ENOMEM;
        return -1;
    }
    /* Rounds up to a multiple of 128 and always leaves some spare room: 100 gives 128, 128 gives
       256 and 300 gives 384. The limit above keeps the addition from overflowing an int. */
    const int grown = capacity / 128 * 128 + 128;
    unsigned char* buffer = (unsigned char*)realloc(stream->buffer, (size_t)grown);
    if (!buffer)
    {
        stream->capacity = 0;
        errno = ENOMEM;
        return -1;
    }
    stream->buffer = buffer;
    stream->capacity = grown;
    return 0;
}

/* Room for need more bytes after the size; sets the error flag on failure. */
static int ensure(DSIStream* stream, long need)
{
    /* The sum is formed as long and checked against the int range before the cast. When it meets
       the capacity exactly, DSISetCapacity returns at once and the bytes just fit. */
    if ((long)stream->size + need >= (long)stream->capacity)
    {
        if ((long)stream->size + need > INT_MAX - 128 || DSISetCapacity(stream, (int)(stream->size + need)) != 0)
        {
            stream->error = 1;
            errno = ENOMEM;
            return -1;
        }
    }
    return 0;
}

/* The first write to an empty body leaves room for the event info at its front. The bytes stay
   zero until DSISendNow copies the real event info over them, so arguments can be written before
   the ids of the message are known. */
static int reserveEventInfo(DSIStream* stream)
{
    if (stream->size == 0)
    {
        if (ensure(stream, DSI_EVENT_INFO_SIZE) != 0)
            return -1;
        memset(stream->buffer, 0, DSI_EVENT_INFO_SIZE);
        stream->size = DSI_EVENT_INFO_SIZE;
    }
    return 0;
}

/* The alignment must be a power of two, which DSIWrite and DSIRead check; 0 and 1 change nothing.
   With alignment 4, 5 becomes (5 + 3) & ~3 = 8, and 8 stays 8. */
static int alignUp(int value, int alignment)
{
    if (alignment <= 1)
        return value;
    return (value + alignment - 1) & ~(alignment - 1);
}

/* Appends the data at the next aligned offset, counted from the start of the body including the
   event info. After a failed allocation the error flag refuses further writes, and DSISendNow
   refuses the stream, so a body with a gap is not sent. Bad arguments return -1 without setting
   the flag. */
int DSIWrite(DSIStream* stream, const void* data, int length, int alignment)
{
    if (!stream || !data || length < 0 || alignment < 0 || (alignment & (alignment - 1)) != 0)
    {
        errno = EINVAL;
        return -1;
    }
    if (stream->error)
    {
        errno = EINVAL;
        return -1;
    }
    /* Padding takes at most alignment - 1 bytes, so length + alignment covers both the padding and
       the data. */
    if (reserveEventInfo(stream) != 0 || ensure(stream, (long)length + alignment) != 0)
        return -1;
    stream->size = alignUp(stream->size, alignment);
    if (length > 0)
        memcpy(stream->buffer + stream->size, data, (size_t)length);
    stream->size += length;
    return length;
}

/* Writes a 32-bit count and then the bytes, which lie 8 bytes into the buffer record behind count
   and reserved. NULL and a count of 0 look the same on the wire, and DSIReadBuffer returns NULL
   for both. */
int DSIWriteBuffer(DSIStream* stream, const DSIBuffer* buffer)
{
    const int count = buffer ? buffer->count : 0;
    if (count < 0)
    {
        errno = EINVAL;
        return -1;
    }
    const uint32_t n = (uint32_t)count;
    if (DSIWrite(stream, &n, 4, 4) < 0)
        return -1;
    if (count > 0 && DSIWrite(stream, (const unsigned char*)buffer + 8, count, 1) < 0)
        return -1;
    return count;
}

int DSIWriteString2(DSIStream* stream, const char* text)
{
    /* The count includes the terminating NUL, which lets the reader tell a NULL pointer from a
       text without characters: NULL sends 0, the latter sends 1, and "ab" sends 3 followed by its
       three bytes. */
    const size_t len = text ? strlen(text) + 1 : 0;
    if (len > (size_t)INT_MAX)
    {
        errno = EINVAL;
        return -1;
    }
    const uint32_t n = (uint32_t)len;
    if (DSIWrite(stream, &n, 4, 4) < 0)
        return -1;
    if (n > 0 && DSIWrite(stream, text, (int)n, 1) < 0)
        return -1;
    return (int)n;
}

/* Mirrors DSIWrite: the position is aligned first, so reads must use the same order, lengths and
   alignments as the writes. With readPos 5 and alignment 4 the data is taken from offset 8.
   Reading starts at 0, so the event info comes out first. */
int DSIRead(DSIStream* stream, void* destination, int length, int alignment)
{
    if (!stream || stream->error || !stream->buffer || !destination || length < 0 || alignment < 0 ||
        (alignment & (alignment - 1)) != 0)
    {
        errno = EINVAL;
        return -1;
    }
    const int pos = alignUp(stream->readPos, alignment);
    if ((long)pos + length > (long)stream->size)
    {
        /* Running past the end sets the error flag, and further reads fail too. The read position
           does not move. */
        stream->error = 1;
        errno = ERANGE;
        return -1;
    }
    memcpy(destination, stream->buffer + pos, (size_t)length);
    stream->readPos = pos + length;
    return length;
}

/* Reads a u32 count and checks that count bytes follow. */
static int readCount(DSIStream* stream, uint32_t* n)
{
    if (DSIRead(stream, n, 4, 4) < 0)
        return -1;
    /* Checked before anything is allocated, so a false count cannot ask for more memory than the
       body holds: with 10 bytes left, a count of 11 fails with ERANGE. It also guarantees that the
       count fits an int. */
    if (*n > (uint32_t)(stream->size - stream->readPos))
    {
        stream->error = 1;
        errno = ERANGE;
        return -1;
    }
    return 0;
}

/* On success the caller owns the new block and releases it with free. A count of 0 returns 0 and
   leaves the pointer NULL, which is not an error; failures return -1 with the pointer NULL as
   well. */
int DSIReadBuffer(DSIStream* stream, DSIBuffer** buffer)
{
    if (!buffer)
    {
        errno = EINVAL;
        return -1;
    }
    *buffer = NULL;
    uint32_t n = 0;
    if (readCount(stream, &n) != 0)
        return -1;
    if (n == 0)
        return 0;
    DSIBuffer* b = (DSIBuffer*)malloc((size_t)n + 8);
    if (!b)
    {
        errno = ENOMEM;
        return -1;
    }
    b->count = (int)n;
    b->reserved = 0;
    if (DSIRead(stream, (unsigned char*)b + 8, (int)n, 1) < 0)
    {
        free(b);
        return -1;
    }
    *buffer = b;
    return (int)n;
}

/* Works like DSIReadBuffer, and the caller frees the text. The return value is the count with the
   NUL, so it is one more than the length of a text without embedded NULs. */
int DSIReadString(DSIStream* stream, char** text)
{
    if (!text)
    {
        errno = EINVAL;
        return -1;
    }
    *text = NULL;
    uint32_t n = 0;
    if (readCount(stream, &n) != 0)
        return -1;
    if (n == 0)
        return 0;
    char* s = (char*)malloc(n);
    DSI_ASSERT("DSIStream", s != NULL);
    if (!s)
    {
        errno = ENOMEM;
        return -1;
    }
    if (DSIRead(stream, s, (int)n, 1) < 0)
    {
        free(s);
        return -1;
    }
    s[n - 1] = '\0'; /* the count includes the NUL; never trust the peer to send it */
    *text = s;
    return (int)n;
}

int DSIGetSize(const DSIStream* stream)
{
    return stream ? stream->size : 0;
}

/* The pointer is good only until the stream grows, is reset or is closed, since each of these may
   free or move the buffer. */
void* DSIGetDataPtr(const DSIStream* stream)
{
    return stream ? stream->buffer : NULL;
}

DSIMessageHeader* DSIStreamMsgHeader(DSIStream* stream)
{
    return stream ? &stream->header : NULL;
}

/* A pulse is received into the same memory as a message header. The result is therefore a pulse
   only after a receive that returned 0. */
struct plat_pulse* DSIStreamPulse(DSIStream* stream)
{
    return stream ? (struct plat_pulse*)(void*)&stream->header : NULL;
}

/* ---- send ---- */

static long sendSegment(int coid, DSIMessageHeader* header, const unsigned char* data, uint32_t length, uint32_t tag)
{
    plat_iov_t iov[2];
    PLAT_SETIOV(&iov[0], header, DSI_HEADER_SIZE);
    PLAT_SETIOV(&iov[1], data, length);
    DSILogPart parts[2] = {{header, DSI_HEADER_SIZE}, {data, (int)length}};
    DSILog2File(tag, parts, 2);
    long rc;
    /* A signal may interrupt the call before the receiver has answered, so the segment is sent
       again on EINTR. Otherwise the call blocks until the receiver replies. */
    do
        rc = plat_msg_sendv(coid, iov, length ? 2 : 1, NULL, 0);
    while (rc == -1 && errno == EINTR);
    return rc;
}

/* Copies the event info to the front of the body, fills the header and sends the body in pieces of
   at most DSI_MAX_SEGMENT bytes. The same stream can be sent several times with different event
   info, as DSIServerSendNotification does, because the rest of the body is not changed. */
int DSISendNow(const DSISendJob* job)
{
    DSIStream* const stream = job->stream;
    const DSIChannel* const peer = job->peer;
    const DSIEventInfo* const info = job->info;
    const int timeoutMs = job->timeoutMs;
    if (!stream || !peer || !info)
    {
        errno = EINVAL;
        return -1;
    }
    if (stream->error || DSISetCapacity(stream, DSI_EVENT_INFO_SIZE) != 0)
    {
        errno = EINVAL;
        return -1;
    }
    memcpy(stream->buffer, info, DSI_EVENT_INFO_SIZE);
    /* A message without arguments still carries the event info, so the body is never shorter than
       that. */
    if (stream->size < DSI_EVENT_INFO_SIZE)
        stream->size = DSI_EVENT_INFO_SIZE;

    DSIMessageHeader* h = &stream->header;
    memset(h, 0, sizeof *h);
    h->kind = 0;
    h->majorVersion = DSI_PROTOCOL_MAJOR;
    h->minorVersion = DSI_PROTOCOL_MINOR;
    h->clientId.low = job->clientLow;
    h->clientId.high = job->clientHigh;
    h->serverId.low = job->serverLow;
    h->serverId.high = job->serverHigh;
    h->command = (uint32_t)job->command;
    const uint32_t size = (uint32_t)stream->size;
    /* A body of DSI_MAX_SEGMENT + 10 bytes goes out as a full segment with the more flag set and a
       second one of 10 bytes without it. A body of exactly DSI_MAX_SEGMENT bytes needs no second
       segment. */
    h->length = size > DSI_MAX_SEGMENT ? DSI_MAX_SEGMENT : size;
    h->flags = size > DSI_MAX_SEGMENT ? DSI_FLAG_MORE_SEGMENTS : 0;

    if (timeoutMs != -1)
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        /* An absolute time in nanoseconds, so a retry after a signal does not lengthen the wait. A
           time-out of 250 adds 250,000,000; negative values other than -1 count as 0. */
        const uint64_t deadline = (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec +
                                  (uint64_t)(timeoutMs < 0 ? 0 : timeoutMs) * 1000000ull;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY | PLAT_TIMER_ABSTIME, NULL,
                           &deadline, NULL);
        long rc;
        plat_iov_t iov[2];
        PLAT_SETIOV(&iov[0], h, DSI_HEADER_SIZE);
        PLAT_SETIOV(&iov[1], stream->buffer, h->length);
        DSILogPart parts[2] = {{h, DSI_HEADER_SIZE}, {stream->buffer, (int)h->length}};
        DSILog2File(info->updateId, parts, 2);
        for (;;)
        {
            rc = plat_msg_sendv(peer->master, iov, 2, NULL, 0);
            if (rc != -1 || errno != EINTR)
                break;
            /* the kernel time-out is used up by each call: keep the deadline */
            plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY | PLAT_TIMER_ABSTIME,
                               NULL, &deadline, NULL);
        }
        if (rc == -1)
        {
            DSI_LOG(1, DSI_LOG_ERR, "DSITimedSend MsgSendv  failed %d  errno: %d", (int)rc, errno);
            return -1;
        }
    }
    else if (sendSegment(peer->master, h, stream->buffer, h->length, info->updateId) == -1)
    {
        DSI_LOG(1, DSI_LOG_ERR, "DSITimedSend MsgSendv  failed %d  errno: %d", -1, errno);
        return -1;
    }

    for (uint32_t offset = DSI_MAX_SEGMENT; offset < size;)
    {
        const uint32_t rest = size - offset;
        h->length = rest > DSI_MAX_SEGMENT ? DSI_MAX_SEGMENT : rest;
        h->flags = rest > DSI_MAX_SEGMENT ? DSI_FLAG_MORE_SEGMENTS : 0;
        /* Later segments go to the peer's sub channel, where DSIReceiveNow waits for them, so
           messages of other senders arriving on the master channel cannot get between them. The
           time-out applies to the first segment only. */
        if (sendSegment(peer->sub, h, stream->buffer + offset, h->length, info->updateId) == -1)
        {
            DSI_LOG(1, DSI_LOG_ERR, "DSITimedSend MsgSendv  failed %d  errno: %d", -1, errno);
            return -1;
        }
        offset += h->length;
    }
    return 0;
}

int DSITimedSend(DSIStream* stream, const DSIChannel* peer, int command, int unused, uint32_t clientLow,
                 uint32_t clientHigh, uint32_t serverLow, uint32_t serverHigh, const DSIEventInfo* info, int timeoutMs)
{
    (void)unused;
    /* The job only points to the stream, channel and event info and lives on this stack frame, so
       all of it must be finished with when the call returns. */
    const DSISendJob job = {stream, peer, command, clientLow, clientHigh, serverLow, serverHigh, info, timeoutMs};
    /* a run loop's own thread keeps receiving while it sends */
    return DSILoopActive() ? DSILoopSend(&job) : DSISendNow(&job);
}

int DSISend(DSIStream* stream, const DSIChannel* peer, int command, int unused, uint32_t clientLow, uint32_t clientHigh,
            uint32_t serverLow, uint32_t serverHigh, const DSIEventInfo* info)
{
    return DSITimedSend(stream, peer, command, unused, clientLow, clientHigh, serverLow, serverHigh, info, -1);
}

/* ---- receive ---- */

static int receiveHeader(DSIStream* stream, int chid, struct plat_msg_info* info, int timeoutMs)
{
    int rcvid;
    for (;;)
    {
        if (timeoutMs != -1)
        {
            const uint64_t ns = (uint64_t)(timeoutMs < 0 ? 0 : timeoutMs) * 1000000ull;
            plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, NULL, &ns, NULL);
        }
        rcvid = plat_msg_receive(chid, &stream->header, DSI_HEADER_SIZE, info);
        if (rcvid != -1 || errno != EINTR)
            return rcvid;
    }
}

static int headerValid(const DSIStream* stream, const struct plat_msg_info* info)
{
    /* The length is tested first, because the version fields are filled in only if a whole header
       arrived. Both version numbers must match exactly. */
    return info->msglen >= DSI_HEADER_SIZE && stream->header.majorVersion == DSI_PROTOCOL_MAJOR &&
           stream->header.minorVersion == DSI_PROTOCOL_MINOR;
}

/* Copies a segment's bytes to the end of the body; the sender must have
 * sent as many as its header announces. */
static int readSegment(DSIStream* stream, int rcvid, const struct plat_msg_info* info)
{
    const uint32_t length = stream->header.length;
    /* msglen covers only what was received into the header, so srcmsglen, the size the sender
       really sent, is compared. A header announcing 100 bytes needs a message of at least
       DSI_HEADER_SIZE + 100. */
    if (length > DSI_MAX_SEGMENT || (long)info->srcmsglen < (long)DSI_HEADER_SIZE + (long)length)
        return -1;
    if (length == 0)
        return 0;
    /* Reads from behind the header in the sender's message. The caller must have made room for
       length more bytes, and the sender must not have been answered yet. */
    const long got = plat_msg_read(rcvid, stream->buffer + stream->size, length, DSI_HEADER_SIZE);
    if (got != (long)length)
        return -1;
    stream->size += (int)length;
    return 0;
}

int DSITimedReceive(DSIStream* stream, const DSIChannel* own, struct plat_msg_info* info, int timeoutMs)
{
    /* Set in advance for the argument check below, which returns without setting errno itself. */
    errno = EINVAL;
    if (!stream || !own || !info)
        return -1;
    /* what the loop received while it sent comes first */
    const int queued = DSILoopTake(stream, own, info);
    return queued != DSI_RCVID_NONE ? queued : DSIReceiveNow(stream, own, info, timeoutMs);
}

/* Waits for one pulse or one whole message. Unusable first segments are answered with an error and
   the wait goes on, so the caller does not see them. The returned id belongs to the last segment,
   which is still unanswered, so the caller has to reply to it. */
int DSIReceiveNow(DSIStream* stream, const DSIChannel* own, struct plat_msg_info* info, int timeoutMs)
{
    int rcvid;
    for (;;)
    {
        /* Each attempt starts from an empty stream, so nothing from an earlier message or a
           refused one is left in the body. */
        DSIClose(stream);
        rcvid = receiveHeader(stream, own->master, info, timeoutMs);
        if (rcvid == 0)
            return 0;
        if (rcvid == -1)
        {
            DSI_LOG(1, DSI_LOG_ERR, "DSIReset MsgReceive Master channel failed %d  errno: %d", rcvid, errno);
            return -1;
        }
        if (info->msglen < DSI_HEADER_SIZE)
        {
            plat_msg_error(rcvid, EINVAL);
            continue;
        }
        if (!headerValid(stream, info))
        {
            DSI_LOG(1, DSI_LOG_ERR, "DSIReceive: Reveived bad protocol verison %d.%d (expecting: %d.%d)",
                    stream->header.majorVersion, stream->header.minorVersion, DSI_PROTOCOL_MAJOR, DSI_PROTOCOL_MINOR);
            plat_msg_error(rcvid, EINVAL);
            continue;
        }
        if (stream->header.length > DSI_MAX_SEGMENT)
        {
            plat_msg_error(rcvid, EINVAL);
            continue;
        }
        DSIReset(stream, (int)stream->header.length);
        if (stream->header.length != 0 && !stream->buffer)
        {
            DSI_LOG(1, DSI_LOG_ERR, "DSIReset with packetlength %d  failed", (int)stream->header.length);
            plat_msg_error(rcvid, EINVAL);
            continue;
        }
        if (readSegment(stream, rcvid, info) != 0)
        {
            plat_msg_error(rcvid, EINVAL);
            continue;
        }
        break;
    }
    stream->channel = own->sub;

    int failed = 0;
    while (!failed && (stream->header.flags & DSI_FLAG_MORE_SEGMENTS))
    {
        /* The empty reply releases the sender so that it can send its next segment. Only the last
           segment is left for the caller to answer. */
        plat_msg_reply(rcvid, 0, NULL, 0);
        for (;;)
        {
            /* The next receive writes into stream->header even if it brings a pulse, so the
               segment's header is saved in order to be put back. */
            DSIMessageHeader first = stream->header;
            rcvid = receiveHeader(stream, own->sub, info, timeoutMs == -1 ? DSI_SEGMENT_TIMEOUT_MS : timeoutMs);
            if (rcvid == -1)
            {
                DSI_LOG(1, DSI_LOG_ERR, "DSIReset MsgReceive Sub channel failed %d  errno: %d", rcvid, errno);
                DSIClose(stream);
                return -1;
            }
            if (rcvid == 0)
            {
                stream->header = first; /* a pulse here is ignored */
                continue;
            }
            const uint32_t length = stream->header.length;
            /* No header announces the total size, so the limit has to be checked on the running
               sum before the buffer grows for this segment. */
            if (!headerValid(stream, info) || length > DSI_MAX_SEGMENT ||
                (long)stream->size + (long)length > DSI_MAX_BODY)
            {
                /* the message cannot be completed: drop it */
                plat_msg_error(rcvid, EINVAL);
                failed = 1;
                break;
            }
            if (stream->size + (int)length > stream->capacity &&
                DSISetCapacity(stream, stream->size + (int)length) != 0)
            {
                plat_msg_error(rcvid, ENOMEM);
                failed = 1;
                break;
            }
            if (readSegment(stream, rcvid, info) != 0)
            {
                plat_msg_error(rcvid, EINVAL);
                failed = 1;
                break;
            }
            break;
        }
    }
    /* Part of a message is of no use to the caller, so the body collected so far is thrown away.
       The sender has already received its error at this point. */
    if (failed)
    {
        DSIClose(stream);
        errno = EINVAL;
        return -1;
    }
    return rcvid;
}

/* Waits without limit for the start of a message. The segments that follow are still bound by
   DSI_SEGMENT_TIMEOUT_MS each. */
int DSIReceive(DSIStream* stream, const DSIChannel* own, struct plat_msg_info* info)
{
    return DSITimedReceive(stream, own, info, -1);
}

int DSIReceiveMessage(DSIStream* stream, const DSIChannel* own, struct plat_msg_info* info)
{
    (void)stream;
    (void)own;
    (void)info;
    errno = ENOSYS;
    return -1;
}

int DSITimedReceiveMessage(DSIStream* stream, const DSIChannel* own, struct plat_msg_info* info, int timeoutMs)
{
    (void)timeoutMs;
    return DSIReceiveMessage(stream, own, info);
}
