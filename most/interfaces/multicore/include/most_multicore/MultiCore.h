/* The multicore console client: binary and text records of this process go
 * to the multicore logging channel (files under one root, by default
 * "/zysystem/multicore"), commands and debug levels come from it. Fixed
 * memory: a pool of output buffers and one gather vector, written as one
 * batch per flush interval. Any thread may take buffers, queue records and
 * poll; a console's input belongs to the thread that opened it. */
#ifndef MOST_MULTICORE_MULTICORE_H
#define MOST_MULTICORE_MULTICORE_H

#include <stdarg.h>

#define MI_C_SUPPORT_MAX_BUFFERS 100
#define MI_MULTICORE_BUFFER_SIZE 102
#define MI_DEFAULT_ROOT "/zysystem/multicore"

#ifdef __cplusplus
extern "C"
{
#endif

    /* What the "Cout-stats" command prints. */
    struct mi_statistics
    {
        unsigned long noFreeBuffers;
        unsigned long noFreeBuffersFlushes;
        unsigned long noBufferAvailable;
        unsigned long blockBuffer_OpenCount;
        unsigned long blockBuffer_WriteCount;
        unsigned long blockBuffer_openErrors;
        unsigned long blockBuffer_writeErrors;
        unsigned long blockBuffer_WriteIgnoredCount;
        unsigned long badWriteVectorEntries;
        unsigned long lostPrintfErrorCount;
    };

    /* A command: the command line (null for a key) and the key; the text
     * returned (may be null) is reported. */
    typedef const char* (*acline_function_t)(const char* line, char key);

    /* The 102 data bytes of a free output buffer, or null. */
    unsigned char* mi_getMulticoreBuffer(void);
    /* Queues a buffer of mi_getMulticoreBuffer as a record of the console:
     * 1 when taken back, 0 for a wrong pointer or a buffer not handed out. */
    int mi_multicoreLogBuffer(char console, int length, unsigned char* data);
    int mi_consoleValid(char console);
    int mi_getBufferSize(void);

    /* Waits up to timeoutMs for the console's input and the debug levels,
     * runs the commands that arrive and flushes: 1 while the debug-level
     * file is open, else 0. While that file is closed it only tries to open
     * it: the first level read, or -1. 0 at once while terminating. */
    int mi_pollConsole(char console, int timeoutMs);
    /* As mi_pollConsole, answering the last debug level read or -1. */
    int mi_poll(char console, int timeoutMs);
    /* The debug-level file only: the last level read or -1. */
    int mi_pollDebugLevel(int timeoutMs);
    void mi_terminatePoll(void);

    /* A text record when the console's level is at least level: 1, or 0 when
     * no buffer was free. */
    int mi_printf(char console, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int mi_vprintf(char console, int level, const char* format, va_list args);

    /* Up to size bytes of the console's input: -1 from another thread than
     * the one that opened it, 0 when nothing is there. */
    int mi_readConsole(char console, char* buffer, int size);
    void mi_closeConsole(char console);

    /* 1 when stored; 0 for a name of more than 15 characters or a full table. */
    int acline_set_function(const char* name, acline_function_t function, const char* help);

    void mi_setRoot(const char* root);
    void mi_setProcessName(const char* name);
    /* Bit 0 time stamp, bit 1 process tag, bit 2 thread tag. */
    void mi_setConsoleFlags(char console, int flags);
    void mi_setThreadName(int id, const char* name);
    int mi_setDefaultDebugLevel(int level);
    int mi_setConsoleDebugLevel(char console, int level);
    int mi_getDefaultDebugLevel(void);
    /* The console's own level, or the default when it has none. */
    int mi_getDebugLevel(char console);
    void mi_setFlushInterval(int ms);
    /* Writes the queued records now. */
    void mi_flush(void);
    int GNLoggerActive(void);

    void mi_getStatistics(struct mi_statistics* statistics);
    /* Closes every file and console input and forgets buffers, commands,
     * settings and counters: the library as at the process's start. Only
     * while no other thread uses it (a test process). */
    void mi_reset(void);

#ifdef __cplusplus
}
#endif

#endif
