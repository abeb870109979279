/*
 * Turns the sub-option text of one breakpoint into the next entry of a fixed trap table. The
 * parser cuts the text up in place, fills slots[*count] as the options arrive, and raises *count
 * only when the address and the action are settled, so a refused trap is not counted. The table
 * must be initialised first, because an address still zero after the loop means that no usable one
 * was given. Sink names and commands go through the same matcher, so both may be abbreviated.
 */
#define _GNU_SOURCE
#include "sigcatch_traps.h"

#include <toolhub/toolhub_plugin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

void sigcatch_slots_init(sigcatch_slot* slots)
{
    for (int i = 0; i < SIGCATCH_SLOTS; ++i)
    {
        memset(&slots[i], 0, sizeof slots[i]);
        /* Zero is SIGCATCH_MODE_LOG, so after the memset alone an unused slot would look like a
           log trap; the free mode has to be written after it. */
        slots[i].mode = SIGCATCH_MODE_FREE;
        slots[i].log_id = -1;
    }
}

int sigcatch_match_word(const char* text, const char* const* words)
{
    const size_t n = strlen(text);
    int found = -1;
    /* A comparison over zero characters matches any word, so an empty text would otherwise select
       the word of a one-word list. */
    if (n == 0)
        return -1;
    for (int i = 0; words[i]; ++i)
        if (strncasecmp(text, words[i], n) == 0)
        {
            if (strlen(words[i]) == n)
                return i;
            /* A second word with the same beginning makes the text ambiguous: among the log sinks
               "s" meets slog, then stdout, and gives -1, while "stdo" fits only stdout and gives
               3. */
            if (found >= 0)
                return -1;
            found = i;
        }
    return found;
}

/* CMD of once= or ever=: 0, or an error message. */
static int parseCommand(sigcatch_slot* slot, char* value, char* message, int size)
{
    static const char* const words[] = {"tstart", "tstop", "script", "bt", NULL};
    static const int codes[] = {SIGCATCH_ACT_TSTART, SIGCATCH_ACT_TSTOP, SIGCATCH_ACT_SCRIPT, SIGCATCH_ACT_BT};
    /* An empty value succeeds and leaves slot->code alone, which in a freshly initialised slot is
       SIGCATCH_ACT_NONE. */
    if (!*value)
        return 0;
    char* colon = strchr(value, ':');
    if (colon)
        *colon = '\0';
    const int w = sigcatch_match_word(value, words);
    if (w < 0)
    {
        /* The colon goes back in so that the message quotes the whole value and not just the part
           before it. */
        if (colon)
            *colon = ':';
        snprintf(message, (size_t)size, "Invalid value for trap action - '%s'", value);
        return -1;
    }
    if (codes[w] == SIGCATCH_ACT_SCRIPT)
    {
        const char* file = colon ? colon + 1 : "";
        struct stat st;
        if (!*file)
        {
            snprintf(message, (size_t)size, "script filename missing");
            return -1;
        }
        /* The limit includes the terminator: 127 characters fit, 128 are refused, so the copy
           below stays inside slot->script. */
        if (strlen(file) >= SIGCATCH_PATH_MAX)
        {
            snprintf(message, (size_t)size, "given script filename is to long");
            return -1;
        }
        if (stat(file, &st) != 0)
        {
            snprintf(message, (size_t)size, "can not access given script '%s'", file);
            return -1;
        }
        memcpy(slot->script, file, strlen(file) + 1);
    }
    slot->code = codes[w];
    return 0;
}

int sigcatch_parse_trap(sigcatch_slot* slots, int* count, char* subopts, char* message, int size)
{
    static char* const tokens[] = {"addr", "log", "once", "ever", NULL};
    static const char* const sinks[] = {"none", "kev", "slog", "stdout", "stderr", NULL};
    static const int sinkCodes[] = {SIGCATCH_ACT_NONE, SIGCATCH_ACT_KEV, SIGCATCH_ACT_SLOG, SIGCATCH_ACT_STDOUT,
                                    SIGCATCH_ACT_STDERR};
    message[0] = '\0';
    if (*count >= SIGCATCH_MAX_TRAPS)
    {
        /* the table has one spare slot, which must stay free */
        snprintf(message, (size_t)size, "the number of possible breakpoints is limited to %d", SIGCATCH_MAX_TRAPS);
        return SIGCATCH_PARSE_ERROR;
    }
    sigcatch_slot* slot = &slots[*count];
    int action = 0, note = 0;
    char* cursor = subopts;
    while (*cursor)
    {
        char* value = NULL;
        const int which = _tbox_getsubopt(&cursor, tokens, &value);
        if (which < 0)
            continue; /* unknown sub-options are ignored */
        if (!value)
        {
            snprintf(message, (size_t)size, "Missing value for '%s'", tokens[which]);
            return SIGCATCH_PARSE_ERROR;
        }
        switch (which)
        {
        case 0:
        {
            char* end = NULL;
            const char* digits = value;
            if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
                digits += 2;
            /* More than 16 characters skip the conversion and leave end null, so the address
               becomes 0 and is refused after the loop instead of being clamped by strtoull. */
            slot->address = strlen(digits) <= 16 ? strtoull(digits, &end, 16) : 0;
            if (!end || *end || end == digits)
                slot->address = 0;
            break;
        }
        case 1:
        {
            if (action)
            {
                snprintf(message, (size_t)size, "only one action per trap supported");
                return SIGCATCH_PARSE_ERROR;
            }
            char* colon = strchr(value, ':');
            if (colon)
                *colon = '\0';
            const int w = sigcatch_match_word(value, sinks);
            if (w < 0)
            {
                snprintf(message, (size_t)size, "Invalid value for log method - '%s'", value);
                return SIGCATCH_PARSE_ERROR;
            }
            int id = SIGCATCH_DEFAULT_LOG_ID;
            if (colon)
            {
                char* end = NULL;
                const long v = strtol(colon + 1, &end, 10);
                /* Refuses an empty number, trailing text, a negative value and anything an int
                   cannot hold, since long may be wider than the int the id is stored in. */
                if (end == colon + 1 || *end || v < 0 || v > 0x7fffffffL)
                {
                    snprintf(message, (size_t)size, "Invalid value for log id - '%s'", colon + 1);
                    return SIGCATCH_PARSE_ERROR;
                }
                id = (int)v;
            }
            slot->mode = SIGCATCH_MODE_LOG;
            slot->code = sinkCodes[w];
            slot->log_id = id;
            action = 1;
            break;
        }
        default:
        {
            if (action)
            {
                snprintf(message, (size_t)size, "only one action supported");
                return SIGCATCH_PARSE_ERROR;
            }
            action = 1;
            /* The mode is set before the command is parsed, so a trap kept after a bad ever=
               command still has its mode. */
            slot->mode = which == 2 ? SIGCATCH_MODE_ONCE : SIGCATCH_MODE_EVER;
            slot->log_id = SIGCATCH_DEFAULT_LOG_ID;
            if (parseCommand(slot, value, message, size) != 0)
            {
                if (which == 2)
                    return SIGCATCH_PARSE_ERROR;
                note = 1; /* after ever= the trap stays, without action */
                slot->code = SIGCATCH_ACT_NONE;
            }
        }
        }
    }
    if (slot->address == 0)
    {
        snprintf(message, (size_t)size, "no break address specified");
        return SIGCATCH_PARSE_ERROR;
    }
    /* An address alone gives a log trap with id -1, which sets it apart from log=none, where the
       id is 1023. */
    if (!action)
    {
        slot->mode = SIGCATCH_MODE_LOG;
        slot->code = SIGCATCH_ACT_NONE;
        slot->log_id = -1;
    }
    ++*count;
    return note ? SIGCATCH_PARSE_NOTE : SIGCATCH_PARSE_OK;
}
