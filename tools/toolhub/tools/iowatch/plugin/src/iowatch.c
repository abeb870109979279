/* libiowatch: one kernel-trace event per file call of the host (open,
 * read, write, close and twelve more): the caller, the result, the error
 * and, for path calls, the path. Here: the selection, the real functions,
 * the event writer, initialisation, and the descriptor and stream calls. */
#define _GNU_SOURCE
#include "iowatch.h"

#include <toolhub/toolhub_preload.h>

#include <plat/trace.h>

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* Thread variables of this model sit at a fixed offset from the thread pointer, so a hook reaches
   them without a call into the dynamic loader. */
#define TLS __attribute__((tls_model("initial-exec")))
/* A path of 4000 bytes takes 1001 words; with four words before it the record has 4020 bytes and
   still fits. */
#define IOW_MAX_PATH 4000u /* the platform keeps 4096 bytes of an event */

/* Bit i stands for names[i]. Hooks read it from any thread, hence the atomic accesses. */
static unsigned selection;
/* Nonzero when toolhub_preload_action says so at start: the library then neither registers, nor
   selects from the environment, nor writes its start text. The hooks still forward their calls. */
static int passive;
/* Set while this thread is writing an event. File calls made on the way then pass through the
   hooks without an event of their own, which would otherwise recurse. */
static TLS __thread int inEvent;
/* 0: not looked up yet; 1: the look-up failed. */
static TLS __thread uintptr_t stackLow;

/* Indexed by enum iowatch_fn, so the order must match the enum: the position of a name decides
   which bit it sets. */
static const char* const names[IOW_COUNT] = {"open",  "fopen",  "close",   "fclose", "read",  "fread",
                                             "write", "fwrite", "lseek",   "fseek",  "fcntl", "stat",
                                             "lstat", "access", "eaccess", "opendir"};

static const char usage[] =
    "iowatch - emits a kernel trace event for each file call of a program\n"
    "  prerequisites: the host linked dynamically against the C library, this library put in with LD_PRELOAD\n"
    "  IOWATCH_FCT=<names>  the functions that emit events, separated by commas (default: all):\n"
    "    all, open, fopen, close, fclose, read, fread, write, fwrite, lseek, fseek, fcntl, stat, lstat,\n"
    "    access, eaccess, opendir\n"
    "    example: IOWATCH_FCT=open,read,write,fread,access\n"
    "  the events are read from a kernel trace file with the platform's event decoding\n"
    "  warning: further preload libraries at the same time may disturb the system\n";

const char* get_tool_usage(void)
{
    return usage;
}

/* Returns the next definition of name after this library, so a hook does not find itself. Threads
   that race here look up the same address and store it twice. A failed look-up leaves the slot
   null and is tried again at the next call. */
void* iowatch_real(void** slot, const char* name)
{
    void* f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!f)
    {
        f = dlsym(RTLD_NEXT, name);
        __atomic_store_n(slot, f, __ATOMIC_RELEASE);
    }
    return f;
}

int iowatch_in_event(void)
{
    return inEvent;
}

/* Asked by the hooks after the real call, so that they build a record just for selected functions
   and outside an event. */
int iowatch_wanted(enum iowatch_fn fn)
{
    return !inEvent && (__atomic_load_n(&selection, __ATOMIC_RELAXED) & (1u << fn));
}

/* The plain set, without regard to whether this thread is inside an event. */
unsigned iowatch_selection(void)
{
    return __atomic_load_n(&selection, __ATOMIC_RELAXED);
}

/* Null selects everything; an empty text selects nothing. Unknown names are passed over.
   "open,read" sets bits 0 and 4, which makes 0x11. */
void iowatch_select(const char* text)
{
    unsigned set = 0;
    if (!text)
        set = (1u << IOW_COUNT) - 1;
    else
    {
        char work[512];
        /* strtok_r writes into its input, and the text may be the environment's own string, so a
           copy is split. It holds 511 characters; what follows is ignored. */
        snprintf(work, sizeof work, "%s", text);
        char* save = NULL;
        for (char* w = strtok_r(work, ",", &save); w; w = strtok_r(NULL, ",", &save))
        {
            if (strcmp(w, "all") == 0)
            {
                set = (1u << IOW_COUNT) - 1;
                break;
            }
            for (int i = 0; i < IOW_COUNT; ++i)
                if (strcmp(w, names[i]) == 0)
                    set |= 1u << i;
        }
    }
    /* Stored once when complete, so other threads see the old set or the new one but no half-built
       one. */
    __atomic_store_n(&selection, set, __ATOMIC_RELAXED);
}

/* The lowest address of this thread's stack, found once (its look-up may
 * read files: inside the guard). */
static uintptr_t stackFloor(void)
{
    if (stackLow)
        return stackLow;
    /* Stays 1 if the look-up fails: not 0, so it is not repeated for each event, and low enough
       that it does not hold back events. */
    uintptr_t low = 1;
    pthread_attr_t a;
    if (pthread_getattr_np(pthread_self(), &a) == 0)
    {
        void* addr = NULL;
        size_t size = 0;
        if (pthread_attr_getstack(&a, &addr, &size) == 0 && addr)
            low = (uintptr_t)addr;
        pthread_attr_destroy(&a);
    }
    stackLow = low;
    return low;
}

static int recording(void)
{
    return plat_trace_state() & PLAT_TRACE_STATE_RECORDING;
}

/* Writes one event: count words, then the path as zero-padded words if hasPath is set. The event
   is dropped inside another event, when no trace is recording, and when the stack is too short.
   Once the guard is set, each way out has to clear it, or this thread would emit nothing more. */
void iowatch_emit(int code, const uint32_t* words, unsigned count, const char* path, int hasPath)
{
    if (inEvent)
        return;
    if (hasPath && !path)
        return; /* a null path: the call was carried out, the event is dropped */
    /* Set before the trace state is asked for, since that query may itself open files. */
    inEvent = 1;
    if (!recording())
    {
        inEvent = 0;
        return;
    }
    size_t len = hasPath ? strnlen(path, IOW_MAX_PATH) : 0;
    /* The extra word leaves room for at least one zero byte: "/tmp" has 4 bytes and takes 2 words,
       an empty path takes 1. */
    const unsigned pathWords = hasPath ? (unsigned)(len / 4 + 1) : 0;
    const size_t bytes = (count + pathWords) * 4u;
    const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    const uintptr_t low = stackFloor();
    /* The record goes on the stack, so its size is checked first: three words and "/tmp" make 20
       bytes, rounded up to 24, plus 128 in reserve. The first test catches a frame below the known
       stack, where the unsigned difference would wrap to a huge value. */
    if (here < low || here - low < ((bytes + 7u) & ~(size_t)7u) + 128u)
    {
        inEvent = 0;
        return; /* too little stack for the record: dropped */
    }
    uint32_t record[count + pathWords];
    memcpy(record, words, count * 4u);
    if (hasPath)
    {
        char* p = (char*)(record + count);
        /* Clears the padding too, so that no old stack content gets into the trace. */
        memset(p, 0, pathWords * 4u);
        memcpy(p, path, len);
    }
    plat_trace_event(PLAT_NTO_TRACE_INSERTCUSEREVENT, code, record, (unsigned)bytes);
    inEvent = 0;
}

/* Writes a text event, cut to 599 characters. It clears the guard at the end whatever it was
   before, so it must not be called from inside an event. */
static void textEvent(const char* fmt, const char* arg)
{
    char text[600];
    snprintf(text, sizeof text, fmt, arg);
    inEvent = 1;
    plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, IOW_EV_INIT, text);
    inEvent = 0;
}

/* ---- initialisation ---- */

static void* real_close;
static void* real_read;
static void* real_write;
static void* real_lseek;
static void* real_fclose;
static void* real_fread;
static void* real_fseek;
static void* real_fwrite;
/* These four are not static, so other source files of the library can share the slots. */
void* real_fopen;
void* real_stat;
void* real_lstat;
void* real_opendir;

__attribute__((constructor)) static void iowatch_init(void)
{
    /* The platform sets up its trace state at the first query, under its
     * locks, and opens files there: a first query made directly by some
     * thread (the kit's, the platform's) once the selection is on would
     * meet our hook inside it and wait for itself. It is set up here,
     * inside the guard, before any call can emit. */
    const int saved = errno;
    inEvent = 1;
    (void)plat_trace_state();
    inEvent = 0;
    errno = saved;
    passive = toolhub_preload_action();
    if (!passive)
    {
        toolhub_register_library("iowatch");
        /* Unset gives null, which selects all functions. */
        const char* fct = getenv("IOWATCH_FCT");
        iowatch_select(fct);
    }
    struct
    {
        void** slot;
        const char* name;
    } const lookups[] = {
        {&real_close, "close"},   {&real_read, "read"},     {&real_write, "write"}, {&real_lseek, "lseek"},
        {&real_fopen, "fopen"},   {&real_fclose, "fclose"}, {&real_fread, "fread"}, {&real_fseek, "fseek"},
        {&real_fwrite, "fwrite"}, {&real_stat, "stat"},     {&real_lstat, "lstat"}, {&real_opendir, "opendir"},
    };
    /* Resolves the functions ahead of their first use; the loop ends at the first one not found.
       fcntl and lseek64 are not in the table and are looked up when first called. */
    for (size_t i = 0; i < sizeof lookups / sizeof lookups[0]; ++i)
        if (!iowatch_real(lookups[i].slot, lookups[i].name))
        {
            if (!passive)
                textEvent("%s", "iowatch init failed");
            return;
        }
    if (!passive)
    {
        const char* fct = getenv("IOWATCH_FCT");
        textEvent("iowatch(%s)", fct ? fct : "all");
    }
}

/* Undoes the registration of iowatch_init, which a passive library did not make. */
__attribute__((destructor)) static void iowatch_exit(void)
{
    if (!passive)
        toolhub_unregister_library("iowatch");
}

/* ---- descriptor and stream calls ---- */

static uint32_t lo32(const void* p)
{
    return (uint32_t)(uintptr_t)p;
}

/* The error of a call that failed by its criterion, else 0. */
static int errorOf(int failed)
{
    /* Has to run right after the call, before anything else can change errno. A success gives 0,
       since errno means nothing then. */
    return failed ? errno : 0;
}

/* The pattern of the hooks below: make the real call, keep its error, emit if selected, put the
   error back. The event holds the descriptor and the result, not the data; a result of -1 appears
   as 0xFFFFFFFF. */
ssize_t read(int fd, void* buf, size_t n)
{
    const uint32_t caller = IOW_CALLER();
    ssize_t (*f)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))iowatch_real(&real_read, "read");
    if (!f)
    {
        errno = ENOSYS;
        return -1;
    }
    const ssize_t r = f(fd, buf, n);
    const int err = errorOf(r == -1);
    if (iowatch_wanted(IOW_READ))
    {
        const uint32_t w[4] = {caller, (uint32_t)err, (uint32_t)fd, (uint32_t)r};
        iowatch_emit(IOW_EV_READ, w, 4, NULL, 0);
    }
    /* Writing the event may have changed errno; the host must see the error of its own call. */
    errno = err;
    return r;
}

ssize_t write(int fd, const void* buf, size_t n)
{
    const uint32_t caller = IOW_CALLER();
    ssize_t (*f)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))iowatch_real(&real_write, "write");
    if (!f)
    {
        errno = ENOSYS;
        return -1;
    }
    const ssize_t r = f(fd, buf, n);
    const int err = errorOf(r == -1);
    if (iowatch_wanted(IOW_WRITE))
    {
        const uint32_t w[4] = {caller, (uint32_t)err, (uint32_t)fd, (uint32_t)r};
        iowatch_emit(IOW_EV_WRITE, w, 4, NULL, 0);
    }
    errno = err;
    return r;
}

/* Shared by lseek and lseek64, which both emit under the lseek selection. The event keeps the low
   32 bits of the new position: 0x100000010 is recorded as 0x10. */
static off_t seekWith(void** slot, const char* name, uint32_t caller, int fd, off_t offset, int whence)
{
    off_t (*f)(int, off_t, int) = (off_t(*)(int, off_t, int))iowatch_real(slot, name);
    if (!f)
    {
        errno = ENOSYS;
        return -1;
    }
    const off_t r = f(fd, offset, whence);
    const int err = errorOf(r == -1);
    if (iowatch_wanted(IOW_LSEEK))
    {
        const uint32_t w[4] = {caller, (uint32_t)err, (uint32_t)fd, (uint32_t)r};
        iowatch_emit(IOW_EV_LSEEK, w, 4, NULL, 0);
    }
    errno = err;
    return r;
}

off_t lseek(int fd, off_t offset, int whence)
{
    return seekWith(&real_lseek, "lseek", IOW_CALLER(), fd, offset, whence);
}

/* Separate from real_lseek, so that each entry forwards to the library function of its own name. */
static void* real_lseek64;
off64_t lseek64(int fd, off64_t offset, int whence)
{
    return seekWith(&real_lseek64, "lseek64", IOW_CALLER(), fd, offset, whence);
}

/* On Linux a close that ends with EINTR has released the descriptor: the
 * event carries the EINTR. */
int close(int fd)
{
    const uint32_t caller = IOW_CALLER();
    int (*f)(int) = (int (*)(int))iowatch_real(&real_close, "close");
    if (!f)
    {
        errno = ENOSYS;
        return -1;
    }
    const int r = f(fd);
    const int err = errorOf(r == -1);
    if (iowatch_wanted(IOW_CLOSE))
    {
        const uint32_t w[3] = {caller, (uint32_t)err, (uint32_t)fd};
        iowatch_emit(IOW_EV_CLOSE, w, 3, NULL, 0);
    }
    errno = err;
    return r;
}

int fclose(FILE* stream)
{
    const uint32_t caller = IOW_CALLER();
    int (*f)(FILE*) = (int (*)(FILE*))iowatch_real(&real_fclose, "fclose");
    if (!f)
    {
        errno = ENOSYS;
        return -1;
    }
    const int r = f(stream);
    const int err = errorOf(r != 0);
    if (iowatch_wanted(IOW_FCLOSE))
    {
        /* After the close the pointer serves just as a number that matches this event to earlier
           ones of the stream; it must not be dereferenced. */
        const uint32_t w[3] = {caller, (uint32_t)err, lo32(stream)};
        iowatch_emit(IOW_EV_FCLOSE, w, 3, NULL, 0);
    }
    errno = err;
    return r;
}

size_t fread(void* buf, size_t size, size_t n, FILE* stream)
{
    const uint32_t caller = IOW_CALLER();
    size_t (*f)(void*, size_t, size_t, FILE*) =
        (size_t(*)(void*, size_t, size_t, FILE*))iowatch_real(&real_fread, "fread");
    if (!f)
    {
        errno = ENOSYS;
        return 0;
    }
    /* A short count from fread can mean end of file or an error. With errno cleared first, a value
       found afterwards comes from this call, and a plain end of file records 0. */
    errno = 0;
    const size_t r = f(buf, size, n, stream);
    const int err = errno; /* as the C library left it, in every case */
    if (iowatch_wanted(IOW_FREAD))
    {
        const uint32_t w[4] = {caller, (uint32_t)err, lo32(stream), (uint32_t)r};
        iowatch_emit(IOW_EV_FREAD, w, 4, NULL, 0);
    }
    errno = err;
    return r;
}

size_t fwrite(const void* buf, size_t size, size_t n, FILE* stream)
{
    const uint32_t caller = IOW_CALLER();
    size_t (*f)(const void*, size_t, size_t, FILE*) =
        (size_t(*)(const void*, size_t, size_t, FILE*))iowatch_real(&real_fwrite, "fwrite");
    if (!f)
    {
        errno = ENOSYS;
        return 0;
    }
    const size_t r = f(buf, size, n, stream);
    /* Fewer items than asked for is how fwrite reports an error. */
    const int err = errorOf(r != n);
    if (iowatch_wanted(IOW_FWRITE))
    {
        const uint32_t w[4] = {caller, (uint32_t)err, lo32(stream), (uint32_t)r};
        iowatch_emit(IOW_EV_FWRITE, w, 4, NULL, 0);
    }
    errno = err;
    return r;
}

int fseek(FILE* stream, long offset, int whence)
{
    const uint32_t caller = IOW_CALLER();
    int (*f)(FILE*, long, int) = (int (*)(FILE*, long, int))iowatch_real(&real_fseek, "fseek");
    if (!f)
    {
        errno = ENOSYS;
        return -1;
    }
    const int r = f(stream, offset, whence);
    const int err = errorOf(r != 0);
    if (iowatch_wanted(IOW_FSEEK))
    {
        /* The last word is the status of fseek, 0 or -1, and not the new position as in the lseek
           event. */
        const uint32_t w[4] = {caller, (uint32_t)err, lo32(stream), (uint32_t)r};
        iowatch_emit(IOW_EV_FSEEK, w, 4, NULL, 0);
    }
    errno = err;
    return r;
}
