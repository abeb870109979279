/* The trap table of the breakpoint tool and the parsing of one -b. */
#ifndef SIGCATCH_TRAPS_H
#define SIGCATCH_TRAPS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define SIGCATCH_SLOTS 64 /* the last one always stays free: it ends a search */
#define SIGCATCH_MAX_TRAPS (SIGCATCH_SLOTS - 1)
#define SIGCATCH_PATH_MAX 128
#define SIGCATCH_DEFAULT_LOG_ID 1023

    enum
    {
        SIGCATCH_MODE_FREE = -1,
        SIGCATCH_MODE_LOG = 0,
        SIGCATCH_MODE_ONCE = 1,
        SIGCATCH_MODE_EVER = 2
    };
    enum
    {
        SIGCATCH_ACT_NONE = 0,
        SIGCATCH_ACT_KEV = 1,
        SIGCATCH_ACT_SLOG = 2,
        SIGCATCH_ACT_STDOUT = 3,
        SIGCATCH_ACT_STDERR = 4,
        SIGCATCH_ACT_TSTOP = 5,
        SIGCATCH_ACT_TSTART = 6,
        SIGCATCH_ACT_SCRIPT = 7,
        SIGCATCH_ACT_BT = 8
    };

    struct sigcatch_slot;
    typedef void (*sigcatch_action_fn)(struct sigcatch_slot* slot);

    typedef struct sigcatch_slot
    {
        uint64_t address;
        int32_t mode;
        int32_t hits;
        sigcatch_action_fn action;
        int32_t code;
        int32_t log_id;
        const void* status; /* the stop's status while the action runs */
        char script[SIGCATCH_PATH_MAX];
    } sigcatch_slot;

    void sigcatch_slots_init(sigcatch_slot* slots);

    enum
    {
        SIGCATCH_PARSE_OK = 0,
        SIGCATCH_PARSE_ERROR = 1, /* the tool ends */
        SIGCATCH_PARSE_NOTE = 2   /* the message is printed; the trap stays, without action */
    };
    /* Fills the next slot from the sub-options of one -b (the text is cut
     * up); *count grows when the trap is taken. A 64th trap is refused.
     * message: the text to print for an error or a note. */
    int sigcatch_parse_trap(sigcatch_slot* slots, int* count, char* subopts, char* message, int size);

    /* The index of the word that text abbreviates, case ignored, among
     * words (null-terminated); -1 when none or more than one. */
    int sigcatch_match_word(const char* text, const char* const* words);

#ifdef __cplusplus
}
#endif
#endif
