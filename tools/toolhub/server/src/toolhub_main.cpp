// toolhub: the tool host. Command line, start-up, the devices and the
// pool of threads that serves them.
#include "toolhub_internal.h"
#include "toolhub_sync.h"
#include "toolhub_xml.h"

#include <plat/fd.h>
#include <plat/procmgr.h>
#include <plat/threadpool.h>
#include <plat/trace.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <libgen.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<int> g_exec_owner[kExecDevices + 1];

namespace
{
const char* const kDevices[kBaseDevices] = {TOOLHUB_CMD_DEVICE,         TOOLHUB_STATUS_DEVICE,
                                            TOOLHUB_IN_DEVICE,          TOOLHUB_SYNC_TIME_DEVICE,
                                            TOOLHUB_SYNC_KTRACE_DEVICE, TOOLHUB_CONFIG_DEVICE};

plat_dispatch_t* g_dpp = nullptr;
plat_resmgr_attr_t g_rattr;
plat_resmgr_connect_funcs_t g_connect;
plat_resmgr_io_funcs_t g_io;
plat_resmgr_io_funcs_t g_exec_io;
toolhub_attr g_attrs[kBaseDevices];
toolhub_attr g_exec_attrs[kExecDevices + 1];

std::mutex g_exec_mu;
bool g_exec_used[kExecDevices + 1];
int g_exec_count = kBaseDevices;

std::string usageText()
{
    const std::string pad(13, ' ');
    return "toolhub usage: toolhub [options]\n\n" + pad + "options:\n" + pad +
           "-c <directory> load initial action from a configuration file \"<directory>/toolhub.cfg\"\n" + pad +
           "-C <config-path> start a config immediately (a toolhub instance must already run)\n" + pad +
           "-e <directory> only toolhub master: load \"toolhub.cfg\" from this directory if it becomes available\n" +
           pad + "-i version info\n" + pad + "-m <master-node> only toolhub slave: run toolhub in slave mode\n" + pad +
           "-t don't abort toolhub if loading configuration file fails\n" + pad + "-v start toolhub in verbose mode\n" +
           "\nEnvironment: TOOLHUB_INTERNAL_DIR, TOOLHUB_MASTER_NODE, TOOLHUB_EXTERNAL_DIR,\n"
           "TOOLHUB_CONT_ON_CONF_ERR override the options; TOOLHUB_FOREGROUND (set) keeps\n"
           "toolhub in the foreground instead of becoming a daemon.\n";
}

// A path that is no directory is cut at its last "/".
std::string configDir(const char* arg)
{
    struct stat st;
    std::string d = arg;
    if (plat_stat(arg, &st) == 0 && S_ISDIR(st.st_mode))
        return d;
    size_t slash = d.rfind('/');
    return slash == std::string::npos ? d : d.substr(0, slash);
}

int configStart(const char* path)
{
    struct stat st;
    if (plat_stat(path, &st) == 0 && S_ISDIR(st.st_mode))
    {
        toolhub_log_error("[toolhub] error starting config %s:%s is a directory", path, TOOLHUB_CMD_DEVICE);
        printf("[toolhub] error starting config %s:%s is a directory\n", path, TOOLHUB_CMD_DEVICE);
        return 0;
    }
    int fd = plat_open(TOOLHUB_CMD_DEVICE, O_RDWR | O_CLOEXEC);
    if (fd < 0)
    {
        toolhub_log_error("[toolhub] error starting config %s:cannot open %s", path, TOOLHUB_CMD_DEVICE);
        printf("[toolhub] -C option: toolhub must already run\n");
        return 0;
    }
    char buf[TOOLHUB_NAME_SIZE] = {};
    copy_text(buf, sizeof buf, path);
    int rc = plat_devctl(fd, CONFIG_EXEC_START, buf, sizeof buf, nullptr);
    if (rc != 0)
        toolhub_log_error("[toolhub] config start (%s) failed (%s)", path, strerror(rc));
    plat_close(fd);
    return 0;
}

// Options and environment; -1 to go on, else the exit code.
int parseCommandLine(int argc, char** argv)
{
    auto& p = toolhub_internal_properties;
    bool t_option = false;
    int c;
    opterr = 0;
    static const option kLong[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
    while ((c = getopt_long(argc, argv, "c:C:e:hikm:tv", kLong, nullptr)) != -1)
    {
        switch (c)
        {
        case 'c':
            p.internal_config_dir = configDir(optarg);
            toolhub_log_notice("[toolhub] internal_config_dir=%s", p.internal_config_dir.c_str());
            break;
        case 'C':
            return configStart(optarg);
        case 'e':
            if (p.internal_config_dir.empty())
            {
                printf("config file must be specified with -c parameter\n");
                toolhub_log_error("config file must be specified with -c parameter");
                return 1;
            }
            p.external_config_dir = optarg;
            toolhub_log_notice("[toolhub] external_config_dir=%s", optarg);
            break;
        case 'h':
            printf("%s", usageText().c_str());
            return 0;
        case 'i':
            printf("Tool Version: %s\nBuild Date  : %s\n", TOOLHUB_VERSION_TEXT, TOOLHUB_BUILD_DATE);
            return 0;
        case 'k':
            p.keep_plugins_loaded = 1;
            break;
        case 'm':
            p.master_node = optarg;
            toolhub_log_notice("[toolhub] master_node=%s", optarg);
            break;
        case 't':
            t_option = true;
            p.configuration_file_try = 1;
            toolhub_log_notice("[toolhub] toolhub_internal_properties.configuration_file_try=%d", 1);
            break;
        case 'v':
            ++p.verbose;
            break;
        default:
            printf("%s", usageText().c_str());
            toolhub_log_error("unknown option: pos=%d", optind - 1);
            toolhub_log_error("%s", usageText().c_str());
            return 1;
        }
    }
    if (!p.master_node.empty() && !p.external_config_dir.empty())
    {
        printf("[toolhub] slave: -e option cannot be specified together with -m option\n%s\n", usageText().c_str());
        toolhub_log_error("[toolhub] slave: -e option cannot be specified together with -m option");
        return 1;
    }
    const char* env;
    if ((env = getenv("TOOLHUB_INTERNAL_DIR")) && *env)
    {
        p.internal_config_dir = configDir(env);
        toolhub_log_notice("[toolhub] overwritten from env: internal_config_dir=%s", p.internal_config_dir.c_str());
    }
    if ((env = getenv("TOOLHUB_MASTER_NODE")) && *env)
    {
        p.master_node = env;
        toolhub_log_notice("[toolhub] overwritten from env: master_node=%s", env);
    }
    if (p.master_node.empty() && (env = getenv("TOOLHUB_EXTERNAL_DIR")) && *env)
    {
        p.external_config_dir = env;
        toolhub_log_notice("[toolhub] overwritten from env: external_config_dir=%s", env);
    }
    if (!p.internal_config_dir.empty() && (env = getenv("TOOLHUB_CONT_ON_CONF_ERR")) && *env)
    {
        p.configuration_file_try = strcmp(env, "1") == 0 ? 1 : 0;
        toolhub_log_notice("[toolhub] overwritten from env: toolhub_internal_properties.configuration_file_try=%d",
                           p.configuration_file_try);
    }
    if (t_option && p.internal_config_dir.empty() && p.master_node.empty())
    {
        printf("[toolhub] configuration file is mandatory with option '-t'!\n%s\n", usageText().c_str());
        toolhub_log_error("[toolhub] configuration file is mandatory with option '-t'!");
        return 1;
    }
    return -1;
}

void readStartupFile()
{
    auto& p = toolhub_internal_properties;
    const std::string path = p.internal_config_dir + "/toolhub_startup.cfg";
    toolhub_log_notice("[toolhub] startup config path: %s", path.c_str());
    const auto cfg = toolhub_startup_parser(path.c_str(), p.verbose);
    if (!cfg)
        return;
    if (!cfg->local_config_path.empty())
    {
        p.internal_config_dir = cfg->local_config_path;
        printf("[toolhub] startup: internal config dir is now: %s\n", p.internal_config_dir.c_str());
        toolhub_log_notice("[toolhub] startup: internal config dir is now: %s", p.internal_config_dir.c_str());
    }
    if (!cfg->external_config_path.empty())
    {
        p.external_config_dir = cfg->external_config_path;
        toolhub_log_notice("[toolhub] startup: external config dir is now: %s", p.external_config_dir.c_str());
    }
    if (cfg->verbose_level >= 0)
    {
        p.verbose = cfg->verbose_level;
        toolhub_log_notice("[toolhub] startup: now use toolhub verbose level: %d", p.verbose);
    }
}

// Makes dir and the parents it lacks (in a new world the node's
// shared-memory folder among them); false with errno at the first that
// cannot be made.
bool makeDirs(const std::string& dir)
{
    for (size_t at = 1; at <= dir.size(); ++at)
    {
        if (at < dir.size() && dir[at] != '/')
            continue;
        const std::string part = dir.substr(0, at);
        struct stat st;
        if (plat_stat(part.c_str(), &st) != 0 && plat_mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (plat_stat(part.c_str(), &st) != 0)
            return false;
        if (!S_ISDIR(st.st_mode))
        {
            errno = ENOTDIR;
            return false;
        }
    }
    return true;
}

int attachDevice(const char* path, toolhub_attr* attr, int device, const plat_resmgr_io_funcs_t* io)
{
    plat_iofunc_attr_init(&attr->base, PLAT_S_IFNAM | 0666, nullptr, nullptr);
    attr->base.mount = &g_mount;
    attr->device = device;
    return plat_resmgr_attach(g_dpp, &g_rattr, path, PLAT_FTYPE_ANY, PLAT_RESMGR_FLAG_SELF, &g_connect, io, attr);
}

void* poolContextAlloc(void* dpp)
{
    return plat_dispatch_context_alloc(static_cast<plat_dispatch_t*>(dpp));
}
void* poolBlock(void* ctp)
{
    return plat_dispatch_block(static_cast<plat_dispatch_context_t*>(ctp));
}
void poolUnblock(void* ctp)
{
    plat_dispatch_unblock(static_cast<plat_dispatch_context_t*>(ctp));
}
int poolHandler(void* ctp)
{
    return plat_dispatch_handler(static_cast<plat_dispatch_context_t*>(ctp));
}
void poolContextFree(void* ctp)
{
    plat_dispatch_context_free(static_cast<plat_dispatch_context_t*>(ctp));
}

[[noreturn]] void start_resmgr()
{
    g_dpp = plat_dispatch_create();
    if (!g_dpp)
    {
        fprintf(stderr, "[toolhub] Unable to allocate dispatch handle.\n");
        toolhub_exit(1);
    }
    memset(&g_rattr, 0, sizeof g_rattr);
    g_rattr.nparts_max = 2;
    g_rattr.msg_max_size = 4096;
    io_funcs_init(&g_io, &g_exec_io, &g_connect);
    for (int i = 0; i < kBaseDevices; ++i)
    {
        if (attachDevice(kDevices[i], &g_attrs[i], i, &g_io) < 0)
        {
            fprintf(stderr, "[toolhub] Unable to attach name.\n");
            toolhub_exit(1);
        }
        if (toolhub_internal_properties.verbose >= 2)
            printf("start_resmgr: attached:<%s> with id:%d\n", kDevices[i], i);
    }
    // The initial configuration runs with the devices attached; requests
    // wait until the start gate opens and the pool serves them.
    const auto& p = toolhub_internal_properties;
    const std::string slave_file = p.master_node.empty() ? std::string() : toolhub_slave_config_file();
    if (!slave_file.empty())
        read_file_configuration_xml(slave_file.c_str());
    else if (!p.internal_config_dir.empty())
        read_file_configuration_xml((p.internal_config_dir + "/toolhub.cfg").c_str());
    else
        toolhub_open_start_gate();
    toolhub_wait_start_gate();
    toolhub_sync_start();
    plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 110, "toolhub: start_resmgr() startup exit");
    printf("ready\n");
    fflush(stdout);
    plat_thread_pool_attr_t pattr;
    memset(&pattr, 0, sizeof pattr);
    pattr.handle = g_dpp;
    pattr.block_func = poolBlock;
    pattr.unblock_func = poolUnblock;
    pattr.handler_func = poolHandler;
    pattr.context_alloc = poolContextAlloc;
    pattr.context_free = poolContextFree;
    pattr.lo_water = 2;
    pattr.increment = 1;
    pattr.hi_water = 4;
    pattr.maximum = 20;
    plat_thread_pool_t* pool = plat_thread_pool_create(&pattr, 0);
    if (!pool || plat_thread_pool_start(pool) != 0)
    {
        fprintf(stderr, "[toolhub] Unable to initialize thread pool.\n");
        toolhub_exit(1);
    }
    // The calling thread leaves the pool to its threads but stays: a
    // process whose main thread ended is gone for the path namespace.
    for (;;)
        pause();
}
} // namespace

int get_runhook_device()
{
    std::lock_guard<std::mutex> g(g_exec_mu);
    if (g_exec_count == kBaseDevices)
        memset(g_exec_used, 0, sizeof g_exec_used);
    for (int n = 1; n <= g_exec_count - kBaseDevices; ++n)
        if (!g_exec_used[n])
        {
            g_exec_used[n] = true;
            exec_rest_clear(n);
            return n;
        }
    if (g_exec_count - kBaseDevices >= kExecDevices)
    {
        toolhub_log_error("[toolhub] get_runhook_device(): too many devices %d", g_exec_count);
        return -1;
    }
    const int n = g_exec_count - kBaseDevices + 1;
    char path[64];
    snprintf(path, sizeof path, "%s/%d", TOOLHUB_EXTERNTOOL_DEVICE, n);
    if (attachDevice(path, &g_exec_attrs[n], n, &g_exec_io) < 0)
    {
        toolhub_log_error("[toolhub] add_runhook_device(): Unable to attach name %s", path);
        return -1;
    }
    ++g_exec_count;
    g_exec_used[n] = true;
    exec_rest_clear(n);
    return n;
}

int release_runhook_device(int n)
{
    if (n < 1 || n > 40)
    {
        toolhub_log_error("[toolhub] release_runhook_device(): device id (%d) out of range", n);
        return -1;
    }
    std::lock_guard<std::mutex> g(g_exec_mu);
    if (n <= kExecDevices)
    {
        g_exec_used[n] = false;
        g_exec_owner[n].store(0);
    }
    return 0;
}

int main(int argc, char** argv)
{
    // Its console lines (the console sink, verbose traces) are read as they
    // come, also through a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* prog = basename(argv[0]);
    toolhub_log_notice("[%s] starting ...", prog);
    plat_trace_event(PLAT_NTO_TRACE_INSERTUSRSTREVENT, 110, "toolhub: main() startup enter");
    struct stat st;
    const char* first = argc > 1 ? argv[1] : "";
    if (plat_stat(TOOLHUB_STATUS_DEVICE, &st) == 0 && strcmp(first, "-h") != 0 && strcmp(first, "--help") != 0 &&
        strcmp(first, "-i") != 0 && strncmp(first, "-C", 2) != 0)
    {
        toolhub_log_error("[%s] instance already running", prog);
        toolhub_log_notice("[%s] exit", prog);
        printf("%s instance already running\n", prog);
        return 1;
    }
    sink_status_init();
    int rc = parseCommandLine(argc, argv);
    if (rc >= 0)
        return rc;
    auto& p = toolhub_internal_properties;
    if (p.verbose >= 2)
        printf("[toolhub] %s: starting toolhub without config file\n", p.master_node.empty() ? "master" : "slave");
    p.connect_sink_retry = 0;
    // The client buffers and the file sink live there: without them every
    // client read would fail later, so toolhub does not start.
    for (const char* dir : {"/dev/shmem/toolhub/buffer", "/dev/shmem/toolhub/filelog"})
        if (!makeDirs(dir))
        {
            const int e = errno;
            fprintf(stderr, "[toolhub] cannot make folder %s: %s\n", dir, strerror(e));
            toolhub_log_error("[toolhub] cannot make folder %s: %s", dir, strerror(e));
            toolhub_log_notice("[%s] exit", prog);
            return 1;
        }
    if (p.ktrace_by_hand)
        sink_set_status(TOOLHUB_SINK_KTRACE, SINK_CONNECTED);
    toolhub_log_notice("[%s] started (version %s/%s)", prog, TOOLHUB_VERSION_TEXT, TOOLHUB_BUILD_DATE);
    // A daemon is a new process: it must be one before threads and attaches.
    if (!getenv("TOOLHUB_FOREGROUND"))
        plat_procmgr_daemon(0, PLAT_PROCMGR_DAEMON_NOCHDIR | PLAT_PROCMGR_DAEMON_NOCLOSE |
                                   PLAT_PROCMGR_DAEMON_NODEVNULL | PLAT_PROCMGR_DAEMON_KEEPUMASK);
    toolhub_fault_reporting_start();
    // After the daemon start: the environment block is named by this pid.
    if (!p.internal_config_dir.empty())
        readStartupFile();
    else if (toolhub_sysinit_env_Initialize() != 0 || toolhub_sysinit_env_Commit() != 0)
    {
        toolhub_log_notice("[%s] exit", prog);
        return 0;
    }
    start_resmgr();
}
