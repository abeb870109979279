/* The walk over the events of one read of the system-log device. */
#ifndef SLOG_EVENTS_H
#define SLOG_EVENTS_H

#include <stddef.h>
#include <stdint.h>

typedef struct slog_event
{
    unsigned severity;
    unsigned msec;
    int major;
    int minor;
    int64_t seconds;
    int text_event;
    const char* text; /* text events only; NUL-terminated within the event */
} slog_event;

/* Called per event; nonzero ends the walk. */
typedef int (*slog_event_fn)(const slog_event* event, void* context);

/* Walks the events of words words in place. 0 at the end of the buffer, 1
 * when fn ended the walk, -1 at an event that claims more words than the
 * buffer holds or whose text has no NUL within its words (nothing past it is
 * read). */
int slog_walk_events(const uint32_t* buf, size_t words, slog_event_fn fn, void* context);

#endif
