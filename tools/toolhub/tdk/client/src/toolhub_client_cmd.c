/* The command front end: a tool's command line becomes toolhub commands. */
#define _GNU_SOURCE
#include <toolhub/toolhub_client_cmd.h>

#include "toolhub_client_internal.h"

#include <plat/fd.h>

#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

const char* const toolhub_sinkid_array[7] = {"unknown", "console", "file", "slog", "traceserver", "ktrace", "client"};
char* const toolhub_plugin_trigger_opts[] = {"id", "type", "data", NULL};
char* const client_subopts[] = {"sink", "block", "repeat", "delay", NULL};
char* const preload_subopts[] = {"proc", "cmd", NULL};

#define GENERIC_NAME "toolhub_ctrl"
#define RUNHOOK_NAME "runhook"
#define NAMED_SINKS 5

/* Process-wide: set by one command line, kept for the rest of the process. */
static char g_ext_name[100];
static volatile sig_atomic_t g_interrupted;
static char g_help_prefix[64];

/* The scanner's place inside a two-dash word. */
static char* g_opt_word;
static int g_opt_pos;

/* ---- small parts ---- */

const char* toolhub_client_get_trigger_option_description(void)
{
    return "\n";
}

void printSpaces(int count)
{
    for (int i = 0; i < count; ++i)
        putchar(' ');
}

int noToolName(const char* name)
{
    TOOLHUB_ASSERT(name);
    if (strcmp(name, GENERIC_NAME) != 0)
        return 0;
    puts("no toolname specified, use --n option");
    return 1;
}

static void onInterrupt(int sig, siginfo_t* info, void* context)
{
    (void)sig;
    (void)context;
    /* Codes above 0 are faults; Linux marks a terminal's Ctrl-C SI_KERNEL. */
    if (info && info->si_code > 0 && info->si_code != SI_KERNEL)
        return;
    if (g_ext_name[0] == 0)
    {
        g_interrupted = 1;
        toolhub_tool_read_interrupt();
        syscall(SYS_tgkill, getpid(), (pid_t)syscall(SYS_gettid), SIGALRM);
    }
    else
        kill(getpid(), SIGTERM);
}

static void installInterrupt(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onInterrupt;
    sa.sa_flags = SA_SIGINFO; /* no SA_RESTART: a waiting read ends */
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, NULL);
    signal(SIGALRM, SIG_IGN);
}

static int toolhubPresent(void)
{
    struct stat st;
    return plat_stat("/dev/toolhub", &st) == 0 || plat_stat(TOOLHUB_CMD_DEVICE, &st) == 0;
}

static void sleepMs(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !g_interrupted)
    {
    }
}

/* ---- option scanner ---- */

static void scanReport(char** argv, const char* optstring, const char* what, int c)
{
    if (optstring[0] == ':' || opterr == 0)
        return;
    const char* prog = argv[0] ? argv[0] : "";
    const char* slash = strrchr(prog, '/');
    fprintf(stderr, "%s: %s -- %c\n", slash ? slash + 1 : prog, what, c);
}

static void wordDone(void)
{
    ++optind;
    g_opt_word = NULL;
    g_opt_pos = 0;
}

int getopt_client(int argc, char** argv, const char* optstring, int* is_client)
{
    TOOLHUB_ASSERT(argv && optstring && is_client);
    optarg = NULL;
    if (optind < 1)
        optind = 1;
    if (!g_opt_word || optind >= argc || argv[optind] != g_opt_word)
    {
        g_opt_word = NULL;
        g_opt_pos = 0;
        if (optind >= argc || !argv[optind] || argv[optind][0] != '-' || argv[optind][1] == 0)
            return -1;
        char* w = argv[optind];
        if (w[1] != '-')
        {
            /* a tool option and its values */
            ++optind;
            while (optind < argc && argv[optind] && argv[optind][0] != '-')
                ++optind;
            *is_client = 0;
            return '-';
        }
        if (w[2] == 0)
        {
            ++optind;
            return -1;
        }
        g_opt_word = w;
        g_opt_pos = 2;
    }
    *is_client = 1;
    const int c = (unsigned char)g_opt_word[g_opt_pos++];
    const int last = g_opt_word[g_opt_pos] == 0;
    const char* spec = c != ':' ? strchr(optstring[0] == ':' ? optstring + 1 : optstring, c) : NULL;
    if (!spec)
    {
        optopt = c;
        if (last)
            wordDone();
        scanReport(argv, optstring, "illegal option", c);
        return '?';
    }
    if (spec[1] != ':')
    {
        if (last)
            wordDone();
        return c;
    }
    if (!last)
    {
        optarg = g_opt_word + g_opt_pos;
        wordDone();
        return c;
    }
    if (optind + 1 < argc && argv[optind + 1])
    {
        optarg = argv[optind + 1];
        wordDone();
        ++optind;
        return c;
    }
    optopt = c;
    wordDone();
    scanReport(argv, optstring, "option requires an argument", c);
    return '?';
}

/* ---- the tool's argument text ---- */

typedef struct
{
    char* text;
    size_t len;
    size_t cap;
} text_buf;

static int textAppend(text_buf* b, const char* s, size_t n)
{
    while (b->len + n + 1 > b->cap)
    {
        char* grown = realloc(b->text, b->cap + 1000);
        if (!grown)
            return 1;
        b->text = grown;
        b->cap += 1000;
    }
    memcpy(b->text + b->len, s, n);
    b->len += n;
    b->text[b->len] = 0;
    return 0;
}

static int textAppendStr(text_buf* b, const char* s)
{
    return textAppend(b, s, strlen(s));
}

int parse_tool_params(int argc, char** argv, const char* optstring, char** text)
{
    TOOLHUB_ASSERT(argv && optstring && text);
    text_buf b = {malloc(1000), 0, 1000};
    if (!b.text)
        return 1;
    b.text[0] = 0;
    int quoting = 1;
    int bad = 0;
    for (int i = 1; i < argc && argv[i] && !bad; ++i)
    {
        const char* w = argv[i];
        if (w[0] && w[1] == '-')
        {
            const char letter = w[2];
            const char* spec = letter && letter != ':' ? strchr(optstring, letter) : NULL;
            if (spec && spec[1] == ':' && strlen(w) <= 3)
                ++i;
            continue;
        }
        if (b.len > 0)
            bad |= textAppendStr(&b, " ");
        const size_t head = strnlen(w, 2);
        if (quoting && w[0] == '-' && strchr(w, ' '))
        {
            bad |= textAppend(&b, w, head);
            bad |= textAppendStr(&b, "\"");
            bad |= textAppendStr(&b, w + head);
            bad |= textAppendStr(&b, "\"");
            quoting = 0;
        }
        else if (quoting && w[0] == '-' && i + 1 < argc && argv[i + 1] && argv[i + 1][0] != '-' &&
                 strchr(argv[i + 1], ' '))
        {
            bad |= textAppend(&b, w, head);
            bad |= textAppendStr(&b, "\"");
            bad |= textAppendStr(&b, argv[++i]);
            bad |= textAppendStr(&b, "\"");
        }
        else
            bad |= textAppendStr(&b, w);
    }
    if (bad)
    {
        free(b.text);
        return 1;
    }
    *text = b.text;
    return 0;
}

/* ---- help texts ---- */

static void printPluginHelp(const char* name)
{
    const char* p = g_help_prefix;
    const char* n = name;
    if (!*p)
        printf("\n %s (version: %s/%s) - TOOLHUB plugin controlling command tool\n", n, TOOLHUB_PACKAGE_VERSION,
               TOOLHUB_BUILD_DATE);
    else
        printf("%s plugin controlling command tool\n", GENERIC_NAME);
    if (noToolName(name))
        return;
    puts("\nControl:");
    printf("   %s%s <%s-options>                       start %s, use client sink\n", p, n, n, n);
    printf("   %s%s --s <sinkid1,...> <%s-options>     start %s\n", p, n, n, n);
    printf("   %s%s --s <subopts> <%s-options>         start %s\n", p, n, n, n);
    puts("        subopts (comma separated):");
    puts("            sink=<sinkid1>,sink=<sinkid2>,...");
    puts("            repeat=<repeat-time in seconds>");
    puts("            delay=<delay start time in milliseconds>");
    printf("\n   %s%s --a <sinkid1,...>                      attach to sink\n", p, n);
    printf("   %s%s --d <sinkid1,...>                      detach from sink\n", p, n);
    printf("   %s%s --e <sinkid1,...>                      erease sink history (unlink slog, filesink)\n", p, n);
    printf("   %s%s --E                                    erease sink history of all sinks (unlink slog, "
           "filesink)\n",
           p, n);
    printf("   %s%s --f <file sink path>                   output path for sinkid=2 (FILE)\n", p, n);
    printf("   %s%s --tid=<id>[,type=<type>,data=<data>    send trigger command\n", p, n);
    printf("   %s%s --q                                    quit tool\n", p, n);
    printf("   %s%s --Q                                    quit all running tools\n", p, n);
    printf("\n%s --t trigger command:\n", n);
    fputs(toolhub_client_get_trigger_option_description(), stdout);
    puts("\nInfo:");
    printf("   %s%s --h     toolhub client control and trigger options help\n", p, n);
    printf("   %s%s -h      %s specific help\n", p, n, n);
    printf("   %s%s --ic    connection info\n", p, n);
    printf("   %s%s --ie    error status info\n", p, n);
    printf("   %s%s --is    state info (running, ...)\n", p, n);
    printf("   %s%s --iv    version info\n", p, n);
    puts("\nsink_id:");
    puts(" 1=CONSOLE, 2=FILE, 3=SLOG, 5=KTRACE, 6=CLIENT");
    puts("\n If sinkid is 2 (FILE), output will be written to");
    puts("     '/dev/shmem/toolhub/filelog/sinkfile.txt'");
    puts(" as long as nothing else in the config file is specified");
    fflush(stdout);
}

static void printPreloadHelp(const char* name)
{
    const char* p = g_help_prefix;
    const char* n = name;
    if (!*p)
        printf("\n%s (version: %s/%s) - TOOLHUB preload lib controlling command tool\n", n, TOOLHUB_PACKAGE_VERSION,
               TOOLHUB_BUILD_DATE);
    else
        printf("%s - preload controlling command tool\n", GENERIC_NAME);
    if (noToolName(name))
        return;
    puts("\nControl:");
    printf("   %s%s --a <sinkid1,sinkid2,...>    attach to sink\n", p, n);
    printf("   %s%s --d <sinkid1,sinkid2,...>    detach from sink\n", p, n);
    printf("   %s%s --f <file sink path>         output path for sinkid=2 (FILE)\n", p, n);
    printf("   %s%s --t <suboptions>             send trigger command\n", p, n);
    puts("\n --t <suboptions>");
    puts("   suboptions:");
    puts("      proc=<processname>");
    printf("      cmd=%s\n", toolhub_client_get_trigger_option_description());
    puts("\nInfo:");
    printf("   %s%s --h     toolhub client control and trigger options help\n", p, n);
    printf("   %s%s -h      %s specific help\n", p, n, n);
    printf("   %s%s --ic    connection info\n", p, n);
    printf("   %s%s --is    state info (running, ...)\n", p, n);
    printf("   %s%s --iv    version info\n", p, n);
    puts("\nsinkid:");
    puts(" 1=CONSOLE, 2=FILE, 3=SLOG, 4=TRACESERVER, 5=KTRACE, 6=CLIENT");
    puts("\n If sinkid is 2 (FILE), output will be written to");
    puts("     '/dev/shmem/toolhub/filelog/sinkfile.txt'");
    puts(" as long as nothing else in the config file is specified");
    fflush(stdout);
}

/* ---- sink lists ---- */

typedef struct
{
    int ids[NAMED_SINKS];
    int count;
    int client;
} sink_list;

/* 0, or 1 at an id out of range (the ids before it are kept). */
static int readSinkList(const char* text, sink_list* list)
{
    memset(list, 0, sizeof *list);
    if (!text)
        return 0;
    char* copy = strdup(text);
    TOOLHUB_ASSERT(copy);
    int rc = 0;
    char* save = NULL;
    for (char* word = strtok_r(copy, ",:", &save); word; word = strtok_r(NULL, ",:", &save))
    {
        const int id = atoi(word);
        if (id == TOOLHUB_SINK_CLIENT)
        {
            list->client = 1;
            continue;
        }
        if (id < TOOLHUB_SINK_CONSOLE || id > TOOLHUB_SINK_KTRACE)
        {
            printf("\ntoolhub_plugin_exec: sink out of range: %d\n", id);
            rc = 1;
            break;
        }
        int seen = 0;
        for (int i = 0; i < list->count; ++i)
            seen |= list->ids[i] == id;
        if (seen)
            printf("sink %s ignored, already attached\n", word);
        else
            list->ids[list->count++] = id;
    }
    free(copy);
    fflush(stdout);
    return rc;
}

/* ---- the commands of a line ---- */

typedef struct
{
    int fd;
    const char* name;
    const char* args; /* the tool's argument text */
    int runhook;
} exec_ctx;

/* Stops the tool when only the client sink holds it: 3 stopped, else 0. */
static int stopIfOnlyClient(const exec_ctx* x)
{
    char sinks[TOOLHUB_SINKS_TEXT_SIZE + 1] = {0};
    const int rc = toolhub_tool_connected_sinks(x->fd, x->name, sinks, TOOLHUB_SINKS_TEXT_SIZE);
    if (rc == 0 && strcmp(sinks, "client") == 0)
    {
        printf("stopping %s ...\n", x->name);
        fflush(stdout);
        if (!x->runhook)
            toolhub_tool_stop(x->fd, x->name);
        return 3;
    }
    if (rc == 0 && strlen(sinks) <= 7)
        return 0;
    char others[TOOLHUB_SINKS_TEXT_SIZE + 1] = {0};
    char* save = NULL;
    for (char* w = strtok_r(sinks, " ", &save); w; w = strtok_r(NULL, " ", &save))
    {
        if (strcmp(w, "client") == 0)
            continue;
        if (others[0])
            strcat(others, " ");
        strcat(others, w);
    }
    printf("%s not stopped, other sinks are connected: %s\n", x->name, others);
    fflush(stdout);
    return 0;
}

static int readClient(const exec_ctx* x)
{
    const int rc = toolhub_tool_clientReadLoop(x->name, x->fd, 0);
    if (rc == TOOLHUB_READ_INTERRUPTED || rc == TOOLHUB_READ_TIMEOUT)
        stopIfOnlyClient(x);
    return rc;
}

static int attachNamed(const exec_ctx* x, const sink_list* list, int upto)
{
    for (int i = 0; i < upto; ++i)
    {
        const int rc = toolhub_tool_attach(x->fd, x->name, list->ids[i]);
        if (rc != 0)
            return rc;
    }
    return 0;
}

static int startLoop(const exec_ctx* x, const char* sinks, int repeat, int delay, int client)
{
    sink_list list;
    memset(&list, 0, sizeof list);
    int on_client = !sinks || client;
    int attach_count = 0;
    int last = 0;
    if (!on_client)
    {
        if (readSinkList(sinks, &list) != 0)
            return 1;
        if (list.client)
        {
            on_client = 1;
            attach_count = list.count;
        }
        else if (list.count == 0)
        {
            puts("toolhub_tool_start failed, no sink_list");
            fflush(stdout);
            return 0;
        }
        else
        {
            attach_count = list.count - 1;
            last = list.ids[list.count - 1];
        }
    }
    for (;;)
    {
        if (g_interrupted)
            return stopIfOnlyClient(x);
        int rc = attachNamed(x, &list, attach_count);
        if (rc != 0)
            return rc;
        if (on_client)
        {
            rc = toolhub_tool_start(x->fd, x->name, TOOLHUB_SINK_CLIENT, x->args, delay);
            if (rc != 0)
                return rc;
            rc = readClient(x);
            if (rc != 0)
                return rc;
        }
        else
        {
            rc = toolhub_tool_start(x->fd, x->name, last, x->args, delay);
            if (rc != 0)
                return rc;
        }
        if (repeat >= 1)
        {
            sleepMs(repeat * 1000L);
            if (toolhub_tool_waitForStatus(x->fd, x->name, "stopped", delay) != 0)
                return 0;
        }
        else if (repeat == 0)
            return 0;
    }
}

static int attachList(const exec_ctx* x, const char* text, int read_client)
{
    sink_list list;
    readSinkList(text, &list);
    if (list.count == 0 && !list.client)
    {
        toolhub_tool_printErrorInfo(x->name, "toolhub_plugin_attach_sinks failed, no sink_list");
        return 0;
    }
    int rc = attachNamed(x, &list, list.count);
    if (rc != 0 || !list.client)
        return rc;
    rc = toolhub_tool_attach(x->fd, x->name, TOOLHUB_SINK_CLIENT);
    if (rc != 0 || !read_client)
        return rc;
    return readClient(x);
}

static int detachList(const exec_ctx* x, const char* text)
{
    sink_list list;
    readSinkList(text, &list);
    int rc = 0;
    for (int i = 0; i < list.count; ++i)
    {
        rc = toolhub_tool_detach(x->fd, x->name, list.ids[i]);
        if (rc != 0 && rc != 2)
            return rc;
    }
    if (list.client)
    {
        toolhub_tool_printErrorInfo(x->name, "a client sink cannot be detached. ClientID not available!");
        rc = 1;
    }
    return rc;
}

static int eraseList(const exec_ctx* x, const char* text)
{
    sink_list list;
    readSinkList(text, &list);
    int rc = 0;
    for (int i = 0; i <= list.count; ++i)
    {
        int id = i < list.count ? list.ids[i] : (list.client ? TOOLHUB_SINK_CLIENT : 0);
        if (id == 0)
            break;
        rc = toolhub_erease_sink_hist(x->fd, id);
        if (rc != 0 && rc != 2)
        {
            printf("toolhub_sinkhist_erease failed, sink = %d\n", id);
            fflush(stdout);
            return rc;
        }
    }
    return rc;
}

/* --i: 0 done, -1 an unknown letter (help printed, the line ends). */
static int info(const exec_ctx* x, const char* what, int preload, int* result)
{
    char text[TOOLHUB_HELP_SIZE + 1] = {0};
    const char letter = what ? what[0] : 0;
    if (letter == 'v')
    {
        *result = toolhub_tool_version(x->fd, x->name, text, TOOLHUB_VERSION_SIZE);
        if (*result == 0)
            puts(text);
        else
            printf("[%s]: toolhub_tool_version failed\n", x->name);
    }
    else if (letter == 's')
    {
        *result = toolhub_tool_status(x->fd, x->name, text, TOOLHUB_STATUS_TEXT_SIZE);
        if (*result == 0)
            puts(text);
        else
            printf("[%s]: toolhub_tool_status failed\n", x->name);
    }
    else if (letter == 'c')
    {
        *result = toolhub_tool_connected_sinks(x->fd, x->name, text, TOOLHUB_SINKS_TEXT_SIZE);
        if (*result != 0)
            printf("[%s]: toolhub_tool_connected_sinks failed\n", x->name);
        else if (!text[0] || strcmp(text, "none") == 0)
            puts("no sinks attached");
        else
            puts(text);
    }
    else if (letter == 'e' && !preload)
    {
        int flag = 0;
        *result = toolhub_tool_error_status(x->fd, x->name, &flag);
        if (*result != 0)
            puts("toolhub_tool_error_status failed");
        else
            puts(flag == 0 ? "no error" : flag == 1 ? "error" : "unknown");
    }
    else
    {
        if (preload)
            printPreloadHelp(x->name);
        else
            printPluginHelp(x->name);
        return -1;
    }
    fflush(stdout);
    return 0;
}

static int toolHelp(const exec_ctx* x)
{
    char text[TOOLHUB_HELP_SIZE + 1] = {0};
    const int rc = toolhub_tool_help(x->fd, x->name, text, TOOLHUB_HELP_SIZE);
    if (rc != 0)
        puts("toolhub_tool_help returned error");
    else
        puts(text);
    fflush(stdout);
    return rc;
}

static int trigger(const exec_ctx* x, char* subopts)
{
    int id = 0, type = 0;
    char data[TOOLHUB_TRIGGER_DATA_SIZE] = {0};
    char* value = NULL;
    while (subopts && *subopts)
    {
        switch (getsubopt(&subopts, toolhub_plugin_trigger_opts, &value))
        {
        case 0:
            id = value ? atoi(value) : 0;
            if (id == -1)
            {
                printf("wrong trigger id - '%d'", id);
                fflush(stdout);
            }
            else
                CLIENT_LOG_DEBUG("trigger id - '%d'", id);
            break;
        case 1:
            type = value ? atoi(value) : 0;
            if (type == 1 || type == 2)
                CLIENT_LOG_DEBUG("trigger data type - '%d'", type);
            else
            {
                printf("wrong trigger data type - '%d'\n", type);
                fflush(stdout);
            }
            break;
        case 2:
            if (value)
                strncpy(data, value, sizeof data - 1);
            break;
        default:
            break;
        }
    }
    return toolhub_plugin_trigger(x->fd, x->name, id, type, data);
}

/* --s: 0 read, or -1 when the line ends (result 0). */
static int startOptions(char* arg, char* sinks, size_t size, int* repeat, int* delay)
{
    sinks[0] = 0;
    if (arg[0] == '0')
    {
        puts("toolhub_plugin_exec: sink out of range");
        fflush(stdout);
        return -1;
    }
    if (isdigit((unsigned char)arg[0]))
    {
        snprintf(sinks, size, "%s", arg);
        return 0;
    }
    char* value = NULL;
    while (*arg)
    {
        switch (getsubopt(&arg, client_subopts, &value))
        {
        case 0:
            if (value)
            {
                if (sinks[0])
                    strncat(sinks, ",", size - strlen(sinks) - 1);
                strncat(sinks, value, size - strlen(sinks) - 1);
            }
            break;
        case 2:
            *repeat = value ? atoi(value) : 0;
            break;
        case 3:
            *delay = value ? atoi(value) : 0;
            break;
        default: /* block and unknown keys */
            break;
        }
    }
    return 0;
}

/* Steps common to both commands: 0 go on, else the command's result in *result. */
static int prepare(const char* name, int argc, char** argv, const char* optstring, char** args, int* fd, int* result)
{
    TOOLHUB_ASSERT(name && argv);
    toolhub_tool_set_verbose(0);
    if (!toolhubPresent())
    {
        puts("TOOLHUB is not running!");
        fflush(stdout);
        *result = 0;
        return 1;
    }
    TOOLHUB_ASSERT(parse_tool_params(argc, argv, optstring, args) == 0);
    installInterrupt();
    if (toolhub_tool_connection_open(fd) != 0)
    {
        puts("toolhub_tool_connection_open failed");
        fflush(stdout);
        free(*args);
        *args = NULL;
        *result = -1;
        return 1;
    }
    optind = 1;
    g_opt_word = NULL;
    g_opt_pos = 0;
    return 0;
}

int toolhub_plugin_exec(const char* tool_name, int argc, char** argv)
{
    char* args = NULL;
    int fd = -1;
    int result = 0;
    if (prepare(tool_name, argc, argv, TOOLHUB_PLUGIN_OPTSTRING, &args, &fd, &result) != 0)
        return result;
    exec_ctx x = {fd, tool_name, args, strcmp(tool_name, RUNHOOK_NAME) == 0};
    if (strcmp(args, "-h") == 0)
    {
        if (!noToolName(x.name))
            result = toolHelp(&x);
        goto done;
    }
    if (x.runhook)
    {
        const size_t word = strcspn(args, " ");
        snprintf(g_ext_name, sizeof g_ext_name, "%.*s", (int)(word ? word : strlen(tool_name)),
                 word ? args : tool_name);
    }
    const char* attach = NULL;
    const char* path = NULL;
    char start_sinks[TOOLHUB_SINKS_TEXT_SIZE] = {0};
    int start = 0, repeat = 0, delay = 0, commands = 0;
    int c, is_client = 0;
    while ((c = getopt_client(argc, argv, TOOLHUB_PLUGIN_OPTSTRING, &is_client)) != -1)
    {
        if (c == '-')
            continue;
        if (c == 'v')
        {
            toolhub_tool_set_verbose(1);
            continue;
        }
        if (c == 'n')
        {
            x.name = optarg;
            x.runhook = strcmp(x.name, RUNHOOK_NAME) == 0;
            snprintf(g_help_prefix, sizeof g_help_prefix, "%s --n", GENERIC_NAME);
            continue;
        }
        if (c == '?')
        {
            printPluginHelp(x.name);
            continue;
        }
        ++commands;
        if (c == 'h')
        {
            printPluginHelp(x.name);
            continue;
        }
        if (c == 'Q')
        {
            result = toolhub_tools_stop(fd);
            continue;
        }
        if (c == 'E')
        {
            result = toolhub_erease_sinks_hist(fd);
            continue;
        }
        if (c == 'e')
        {
            result = eraseList(&x, optarg);
            continue;
        }
        if (noToolName(x.name))
        {
            result = 1;
            goto done;
        }
        switch (c)
        {
        case 'a':
            attach = optarg;
            break;
        case 'd':
            result = detachList(&x, optarg);
            break;
        case 'f':
            path = optarg;
            break;
        case 'i':
            if (info(&x, optarg, 0, &result) != 0)
            {
                result = 0;
                goto done;
            }
            break;
        case 'q':
            result = x.runhook ? toolhub_exec_tool_stop(fd, x.name) : toolhub_tool_stop(fd, x.name);
            break;
        case 't':
            result = trigger(&x, optarg);
            break;
        case 's':
            if (startOptions(optarg, start_sinks, sizeof start_sinks, &repeat, &delay) != 0)
            {
                result = 0;
                goto done;
            }
            start = 1;
            break;
        default:
            break;
        }
    }
    if (path)
        result = toolhub_set_file_sink_path(fd, x.name, path);
    if (attach)
        result = attachList(&x, attach, 1);
    if (start)
        result = startLoop(&x, start_sinks[0] ? start_sinks : NULL, repeat, delay, 0);
    if (commands == 0)
        result = noToolName(x.name) ? 1 : startLoop(&x, NULL, repeat, delay, 1);
done:
    toolhub_tool_connection_close(fd);
    free(args);
    return result;
}

int toolhub_lib_exec(const char* library_name, int argc, char** argv)
{
    char* args = NULL;
    int fd = -1;
    int result = 0;
    if (prepare(library_name, argc, argv, TOOLHUB_PRELOAD_OPTSTRING, &args, &fd, &result) != 0)
        return result;
    exec_ctx x = {fd, library_name, args, 0};
    if (strcmp(args, "-h") == 0)
    {
        if (!noToolName(x.name))
            result = toolHelp(&x);
        goto done;
    }
    const char* attach = NULL;
    const char* path = NULL;
    int c, is_client = 0;
    while ((c = getopt_client(argc, argv, TOOLHUB_PRELOAD_OPTSTRING, &is_client)) != -1)
    {
        if (c == '-')
            continue;
        switch (c)
        {
        case 'v':
            toolhub_tool_set_verbose(1);
            break;
        case 'n':
            x.name = optarg;
            snprintf(g_help_prefix, sizeof g_help_prefix, "%s --n", GENERIC_NAME);
            break;
        case 'h':
            printPreloadHelp(x.name);
            break;
        case '?':
            printPreloadHelp(x.name);
            result = -1;
            goto done;
        case 'a':
            attach = optarg;
            break;
        case 'f':
            path = optarg;
            break;
        default:
            if (noToolName(x.name))
            {
                result = 1;
                goto done;
            }
            if (c == 'd')
                result = detachList(&x, optarg);
            else if (c == 'i')
            {
                if (info(&x, optarg, 1, &result) != 0)
                {
                    result = 0;
                    goto done;
                }
            }
            else if (c == 't')
            {
                char* proc = NULL;
                char* cmd = NULL;
                char* value = NULL;
                char* cursor = optarg;
                while (cursor && *cursor)
                {
                    const int key = getsubopt(&cursor, preload_subopts, &value);
                    if (key == 0)
                        proc = value;
                    else if (key == 1)
                        cmd = value;
                }
                if (proc && cmd)
                    result = toolhub_lib_trigger(fd, x.name, proc, cmd);
                else
                    CLIENT_LOG_ERROR("[%s] Argument line incomplete", x.name);
            }
            break;
        }
        /* what was given so far is applied again after every option */
        if (path)
            result = toolhub_set_file_sink_path(fd, x.name, path);
        if (attach)
            result = attachList(&x, attach, 0);
    }
done:
    toolhub_tool_connection_close(fd);
    free(args);
    return result;
}
