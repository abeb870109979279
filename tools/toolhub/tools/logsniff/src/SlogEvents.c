#include "SlogEvents.h"

#include <plat/slog.h>

#include <string.h>

int slog_walk_events(const uint32_t* buf, size_t words, slog_event_fn fn, void* context)
{
    size_t at = 0;
    while (at < words)
    {
        if (words - at < 3)
            return -1;
        const uint32_t h = buf[at];
        const size_t args = PLAT_SLOG_EVENT_COUNT(h);
        /* the header's length is trusted only within what the read returned */
        if (args > words - at - 3)
            return -1;
        slog_event e;
        e.severity = PLAT_SLOG_EVENT_SEVERITY(h);
        e.msec = PLAT_SLOG_EVENT_MSEC(h);
        e.major = (int)(buf[at + 1] & 0xfffffu);
        e.minor = (int)(buf[at + 1] >> 20);
        e.seconds = (int32_t)buf[at + 2];
        e.text_event = (h & PLAT_SLOG_EVENT_TEXT) != 0;
        e.text = NULL;
        if (e.text_event)
        {
            const char* text = (const char*)&buf[at + 3];
            if (memchr(text, '\0', args * sizeof(uint32_t)) == NULL)
                return -1;
            e.text = text;
        }
        if (fn(&e, context))
            return 1;
        at += 3 + args;
    }
    return 0;
}
