/* The registration kit that every preload library carries. */
#define _GNU_SOURCE
#include <toolhub/toolhub_commands.h>
#include <toolhub/toolhub_preload.h>

#include <plat/dispatch.h>
#include <plat/fd.h>
#include <plat/resmgr.h>
#include <plat/slog.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define PRELOAD_ERROR_CODE 0xA04E22
#define PRELOAD_INFO_CODE 0x1A04E22
#define PRELOAD_DEVICE_PATH_SIZE 1025

#define TOOLHUB_ASSERT(cond)                                                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(cond))                                                                                                   \
        {                                                                                                              \
            fprintf(stderr, "TOOLHUB ASSERTION in File: %s, Line: %u\n", __FILE__, (unsigned)__LINE__);                \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)

#define PRELOAD_LOG_ERROR(...) plat_slogf(PRELOAD_ERROR_CODE, PLAT_SLOG_ERROR, __VA_ARGS__)

int32_t own_tool_id;
char* preload_arglist[PRELOAD_ARGLIST_SIZE];
preload_command* preload_commands;

static int32_t loadId(void)
{
    return __atomic_load_n(&own_tool_id, __ATOMIC_ACQUIRE);
}

static void storeId(int32_t id)
{
    __atomic_store_n(&own_tool_id, id, __ATOMIC_RELEASE);
}

char* plugin_cb_help(void)
{
    const char* usage = get_tool_usage();
    char* text = strdup(usage ? usage : "");
    TOOLHUB_ASSERT(text);
    return text;
}

char* plugin_cb_version(void)
{
    char* text = malloc(100);
    TOOLHUB_ASSERT(text);
    snprintf(text, 100, "Tool Version: %s\nBuild Date  : %s", "4.5", "14.04.2015-09:05");
    return text;
}

int toolhub_preload_action(void)
{
    const char* name = program_invocation_short_name;
    if (name && *name && strcmp(name, "toolhub") != 0 && strcmp(name, "toolhub_ctrl") != 0)
        return 0;
    return getenv("TOOLHUB_SELF_DEBUG") ? 0 : 1;
}

int toolhub_add_command(const char* name, preload_command_fn handler)
{
    TOOLHUB_ASSERT(name);
    preload_command* c = calloc(1, sizeof *c);
    TOOLHUB_ASSERT(c);
    snprintf(c->name, sizeof c->name, "%s", name);
    c->handler = handler;
    preload_command** tail = &preload_commands;
    while (*tail)
        tail = &(*tail)->next;
    *tail = c;
    return 0;
}

static void storeWord(int* count, const char* word)
{
    char* copy = strdup(word);
    TOOLHUB_ASSERT(copy);
    preload_arglist[(*count)++] = copy;
}

void preload_parse_arglist(char* text)
{
    TOOLHUB_ASSERT(text);
    int count = 0;
    char* p = text;
    for (;;)
    {
        char* blank = strchr(p, ' ');
        if (!blank)
        {
            if (*p)
                storeWord(&count, p);
            break;
        }
        *blank = 0;
        if (count == PRELOAD_ARGS_USED - 1)
        {
            PRELOAD_LOG_ERROR("[toolhub] libpreload preload_parse_arglist(): too many args, max:%d", PRELOAD_ARGS_USED);
            if (*p)
                storeWord(&count, p);
            break;
        }
        storeWord(&count, p);
        p = blank + 1;
    }
    for (int i = count; i < PRELOAD_ARGS_USED; ++i)
        preload_arglist[i] = NULL;
}

char* preload_getenv(const char* name, char** table)
{
    TOOLHUB_ASSERT(name);
    const size_t n = strlen(name);
    if (table && table[0])
        for (int i = 0; i < PRELOAD_ARGS_USED && table[i]; ++i)
            if (strncmp(table[i], name, n) == 0 && table[i][n] == '=')
                return table[i] + n + 1;
    return getenv(name);
}

/* ---- the command device ---- */

int _tbox_io_read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
{
    plat_slogf(PRELOAD_INFO_CODE, PLAT_SLOG_NOTICE, "\nInside %s\n", "_tbox_io_read");
    int r = plat_iofunc_read_verify(ctp, msg, ocb, NULL);
    if (r != 0)
        return r;
    if ((msg->xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
        return ENOSYS;
    printf("Use 'echo help' for available commands.\n");
    fflush(stdout);
    PLAT_IO_SET_READ_NBYTES(ctp, 0);
    return 0;
}

static void sendHelp(void)
{
    const char* usage = get_tool_usage();
    char* text = NULL;
    if (asprintf(&text, "%d %s", (int)loadId(), usage ? usage : "") < 0)
        return;
    int fd = plat_open(TOOLHUB_IN_DEVICE, O_WRONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        ssize_t w = plat_write(fd, text, strlen(text));
        (void)w; /* toolhub gone: nobody to show it to */
        plat_close(fd);
    }
    free(text);
}

/* The bytes of a write that its message carries after the header. */
static size_t writePayload(const plat_resmgr_context_t* ctp)
{
    const size_t head = ctp->offset + PLAT_IO_WRITE_HDR;
    const size_t total = ctp->info.srcmsglen > 0 ? (size_t)ctp->info.srcmsglen : 0;
    return total > head ? total - head : 0;
}

int _tbox_io_write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
{
    int r = plat_iofunc_write_verify(ctp, msg, ocb, NULL);
    if (r != 0)
        return r;
    if ((msg->xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
        return ENOSYS;
    /* The length is the writer's word: it must match what it sent. */
    if (msg->nbytes < 0 || (size_t)msg->nbytes > writePayload(ctp))
        return EINVAL;
    const size_t n = (size_t)msg->nbytes;
    char* text = malloc(n + 1);
    if (!text)
        return ENOMEM;
    long got = plat_resmgr_msgread(ctp, text, n, PLAT_IO_WRITE_HDR);
    if (got < 0)
    {
        free(text);
        return EIO;
    }
    text[got] = 0; /* the command ends at a NUL it carries */
    size_t len = strlen(text);
    if (len > 0 && text[len - 1] == '\n')
        text[--len] = 0;
    char* argument = strchr(text, ' ');
    if (argument)
        *argument++ = 0;
    int rc = 0;
    if (strcmp(text, "help") == 0)
        sendHelp();
    else
    {
        preload_commander* c = (preload_commander*)ocb->attr;
        preload_command* found = NULL;
        for (preload_command* e = c->commands; e && !found; e = e->next)
            if (strcmp(e->name, text) == 0)
                found = e;
        if (found && found->handler)
            found->handler(argument);
        else
        {
            PRELOAD_LOG_ERROR("[toolhub] preload cmd '%s' unknown", text);
            rc = ENOSYS;
        }
    }
    free(text);
    if (rc == 0)
        PLAT_IO_SET_WRITE_NBYTES(ctp, n);
    return rc;
}

static void reportAttached(preload_commander* c)
{
    if (c->attached)
        sem_post(c->attached);
    c->attached = NULL;
}

int _tbox_resmgr_init(preload_commander* c)
{
    TOOLHUB_ASSERT(c);
    char path[PRELOAD_DEVICE_PATH_SIZE];
    snprintf(path, sizeof path, "%s/%s/%d", TOOLHUB_PRELOAD_DEVICE_DIR, c->name, (int)getpid());
    /* No look at the path first: the record that the program this process
     * ran before an exec left there has no server, and an open of it would
     * wait; the attach takes such a record over and refuses a live one. */
    if (!c->dpp)
        c->dpp = plat_dispatch_create();
    if (!c->dpp)
    {
        PRELOAD_LOG_ERROR("_tbox_resmgr_init(): couldn't dispatch_create: %s", strerror(errno));
        goto out;
    }
    plat_resmgr_attr_t rattr;
    memset(&rattr, 0, sizeof rattr);
    rattr.nparts_max = 1;
    rattr.msg_max_size = 2048;
    static plat_resmgr_connect_funcs_t connect;
    static plat_resmgr_io_funcs_t io;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &connect, PLAT_RESMGR_IO_NFUNCS, &io);
    io.read = _tbox_io_read;
    io.write = _tbox_io_write;
    plat_iofunc_attr_init(&c->attr, S_IFCHR | 0666, NULL, NULL);
    if (plat_resmgr_attach(c->dpp, &rattr, path, PLAT_FTYPE_ANY, PLAT_RESMGR_FLAG_SELF, &connect, &io, &c->attr) < 0)
    {
        if (errno == EEXIST)
            PRELOAD_LOG_ERROR("_tbox_resmgr_init(): already running for this devicepath: %s", path);
        else
            PRELOAD_LOG_ERROR("_tbox_resmgr_init(): couldn't attach pathname %s: Reason %s", path, strerror(errno));
        goto out;
    }
    c->ctp = plat_dispatch_context_alloc(c->dpp);
    if (!c->ctp)
        goto out;
    reportAttached(c);
    for (;;)
    {
        plat_dispatch_context_t* got = plat_dispatch_block(c->ctp);
        if (!got)
        {
            PRELOAD_LOG_ERROR("resmgr couldn't dispatch block device: %s: Reason %s", path, strerror(errno));
            break;
        }
        c->ctp = got;
        plat_dispatch_handler(c->ctp);
    }
out:
    reportAttached(c);
    if (c->dpp && !c->ctp)
        plat_dispatch_destroy(c->dpp);
    free(c);
    return 0;
}

static void* commanderThread(void* arg)
{
    _tbox_resmgr_init((preload_commander*)arg);
    return NULL;
}

int _tbox_dyne_commander_initialize(const char* name)
{
    TOOLHUB_ASSERT(name);
    preload_commander* c = calloc(1, sizeof *c);
    if (!c)
        return 1;
    c->name = name;
    c->commands = preload_commands;
    /* Made here, not in the thread: the platform starts a thread of its own
     * with the first channel, so it starts now, before the host's threads,
     * in the same order every run (a library that numbers threads in the
     * order they are made gives the host's the same numbers each time). */
    c->dpp = plat_dispatch_create();
    /* toolhub hears of the library once its device serves: a trigger that
     * follows the registration finds it. */
    sem_t attached;
    sem_init(&attached, 0, 0);
    c->attached = &attached;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    const int rc = pthread_create(&th, &attr, commanderThread, c);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        printf("_tbox_dyne_commander_initialize(): %s\n", strerror(rc));
        fflush(stdout);
        if (c->dpp)
            plat_dispatch_destroy(c->dpp);
        free(c);
        sem_destroy(&attached);
        return 1;
    }
    while (sem_wait(&attached) != 0 && errno == EINTR)
    {
    }
    sem_destroy(&attached);
    return 0;
}

/* ---- registration ---- */

/* The name in a 200-byte record, cut to fit with its NUL. */
static void nameField(char* buf, const char* name)
{
    memset(buf, 0, TOOLHUB_NAME_SIZE);
    memcpy(buf, name, strnlen(name, TOOLHUB_NAME_SIZE - 1));
}

static int registerName(int fd, const char* name, int32_t* id)
{
    char buf[TOOLHUB_NAME_SIZE];
    nameField(buf, name);
    if (plat_devctl(fd, PRELOAD_REGISTER, buf, sizeof buf, NULL) != 0)
        return 1;
    memcpy(id, buf, sizeof *id);
    return 0;
}

/* The descriptor that carries this image's registration, kept open: toolhub
 * ends the registration when it closes, also when the process ends or runs
 * another program (every platform descriptor closes on exec), so the
 * registration goes with the image that made it. */
static int g_register_fd = -1;

static void keepRegistration(int fd)
{
    const int old = __atomic_exchange_n(&g_register_fd, fd, __ATOMIC_ACQ_REL);
    if (old >= 0)
        plat_close(old);
}

static void sleepMs(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
    {
    }
}

int toolhub_preload_lateconnect(const char* name)
{
    char copy[TOOLHUB_NAME_SIZE];
    snprintf(copy, sizeof copy, "%s", name);
    for (;;)
    {
        int fd = plat_open(TOOLHUB_CMD_DEVICE, O_WRONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            int32_t id = 0;
            if (registerName(fd, copy, &id) == 0)
            {
                keepRegistration(fd);
                storeId(id);
            }
            else
                plat_close(fd);
            return 0;
        }
        sleepMs(1000);
    }
}

static void* lateThread(void* arg)
{
    toolhub_preload_lateconnect((const char*)arg);
    free(arg);
    return NULL;
}

int toolhub_register_library(const char* name)
{
    TOOLHUB_ASSERT(name);
    storeId(0);
    for (int i = 0; i < PRELOAD_ARGS_USED; ++i)
    {
        free(preload_arglist[i]);
        preload_arglist[i] = NULL;
    }
    if (_tbox_dyne_commander_initialize(name) != 0)
        return 1;
    int fd = plat_open(TOOLHUB_CMD_DEVICE, O_WRONLY | O_CLOEXEC);
    if (fd >= 0)
    {
        int32_t id = 0;
        if (registerName(fd, name, &id) != 0)
        {
            plat_close(fd);
            return 1;
        }
        char args[PRELOAD_GET_ARGS_REPLY_SIZE];
        memset(args, 0, sizeof args);
        memcpy(args, &id, sizeof id);
        if (plat_devctl(fd, PRELOAD_GET_ARGS, args, sizeof args, NULL) == 0)
        {
            args[sizeof args - 1] = 0;
            preload_parse_arglist(args);
        }
        keepRegistration(fd);
        storeId(id);
        return id > 0 ? 0 : 1;
    }
    char* copy = strndup(name, TOOLHUB_NAME_SIZE - 1);
    TOOLHUB_ASSERT(copy);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    const int rc = pthread_create(&th, &attr, lateThread, copy);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        PRELOAD_LOG_ERROR("toolhub_register_library(): %s", strerror(rc));
        free(copy);
        return 1;
    }
    return 0;
}

static void* unregisterThread(void* arg)
{
    const char* name = (const char*)arg;
    const int fd = __atomic_exchange_n(&g_register_fd, -1, __ATOMIC_ACQ_REL);
    if (fd < 0)
        return (void*)1;
    char buf[TOOLHUB_NAME_SIZE];
    nameField(buf, name);
    const int rc = plat_devctl(fd, PRELOAD_UNREGISTER, buf, sizeof buf, NULL);
    plat_close(fd);
    return rc == 0 ? NULL : (void*)1;
}

int toolhub_unregister_library(const char* name)
{
    TOOLHUB_ASSERT(name);
    /* Called from a library's destructor, when the calling thread's
     * thread-locals (the platform layer's among them) may be gone already:
     * a thread of its own sends it, on the descriptor of the registration. */
    pthread_t th;
    void* result = (void*)1;
    if (pthread_create(&th, NULL, unregisterThread, (void*)name) != 0)
        return 1;
    pthread_join(th, &result);
    return result ? 1 : 0;
}
