/* libiowatch's parts: the selection, the real functions and the event
 * writer, shared by the replaced functions of each file. */
#ifndef IOWATCH_H
#define IOWATCH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    enum iowatch_fn
    {
        IOW_OPEN,
        IOW_FOPEN,
        IOW_CLOSE,
        IOW_FCLOSE,
        IOW_READ,
        IOW_FREAD,
        IOW_WRITE,
        IOW_FWRITE,
        IOW_LSEEK,
        IOW_FSEEK,
        IOW_FCNTL,
        IOW_STAT,
        IOW_LSTAT,
        IOW_ACCESS,
        IOW_EACCESS,
        IOW_OPENDIR,
        IOW_COUNT
    };

    enum iowatch_event
    {
        IOW_EV_OPEN = 62,
        IOW_EV_CLOSE = 63,
        IOW_EV_READ = 64,
        IOW_EV_LSEEK = 65,
        IOW_EV_WRITE = 66,
        IOW_EV_FOPEN = 67,
        IOW_EV_FCLOSE = 68,
        IOW_EV_FREAD = 69,
        IOW_EV_FSEEK = 70,
        IOW_EV_FWRITE = 71,
        IOW_EV_FCNTL = 72,
        IOW_EV_STAT = 73,
        IOW_EV_LSTAT = 74,
        IOW_EV_ACCESS = 75,
        IOW_EV_EACCESS = 76,
        IOW_EV_OPENDIR = 77,
        IOW_EV_INIT = 110
    };

    /* The real function of that name after this library (null when the C
     * library lacks it); *slot caches it. */
    void* iowatch_real(void** slot, const char* name);
    /* Whether an event of fn is wanted now: selected, not inside an event. */
    int iowatch_wanted(enum iowatch_fn fn);
    /* Emits the words, then the path with its NUL in whole words, when the
     * node records and the stack holds the record; a null path is dropped
     * with its event. */
    void iowatch_emit(int code, const uint32_t* words, unsigned count, const char* path, int hasPath);
    /* The calling thread's guard: calls made while it emits an event carry
     * no event. */
    int iowatch_in_event(void);
    /* Sets the selection from an IOWATCH_FCT text (null: every function). */
    void iowatch_select(const char* text);
    unsigned iowatch_selection(void);

    /* The real functions the initialisation looks up beside this file's. */
    extern void* real_fopen __attribute__((visibility("hidden")));
    extern void* real_stat __attribute__((visibility("hidden")));
    extern void* real_lstat __attribute__((visibility("hidden")));
    extern void* real_opendir __attribute__((visibility("hidden")));

#define IOW_CALLER() ((uint32_t)(uintptr_t)__builtin_return_address(0))

#ifdef __cplusplus
}
#endif
#endif
