/* Lists each given process's open descriptors and what is behind each: a
 * path, a pipe and the process at its other end, a socket and its addresses.
 * Everything comes from /proc and the socket diagnostics of the kernel, so
 * nothing waits on the examined process. */
#define _GNU_SOURCE
#include "openfiles.h"

#include <toolhub/toolhub_plugin.h>

#include <plat/slog.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#define OPENFILES_LOG_CODE 0xa04e22 /* 20002, 10 */

static const char usage[] = "openfiles - list filedescriptors of single PID or a set of processes\n"
                            "usage: openfiles -p <pid|name>[,<pid|name>...] [-s] [-a] [-v] [-h]\n"
                            "   -p list   the processes, by pid or name\n"
                            "   -s        only the summary line per process\n"
                            "   -a        do not look for the processes at the other ends\n"
                            "   -v        more messages from the process look-ups\n"
                            "   -h        this help";

/* -a of the instance that runs on this thread */
static __thread int t_no_peers;

const char* get_tool_usage(void)
{
    return usage;
}

/* The inode of a "pipe:[n]" or "socket:[n]" link text, or 0. */
static unsigned long linkInode(const char* link, const char* kind)
{
    /* kind includes the colon, as in "pipe:". "pipe:[4711]" gives 4711, while a file path or
       "anon_inode:[eventfd]" gives 0. */
    const size_t n = strlen(kind);
    if (strncmp(link, kind, n) != 0 || link[n] != '[')
        return 0;
    return strtoul(link + n + 1, NULL, 10);
}

/* Fails when the descriptor was closed between listing the directory and reading the link, which
   can happen at any time in a running process. */
static int readFdLink(int pid, const char* fd, char* out, size_t size)
{
    /* The longest directory entry name has 255 characters, which fits together with the prefix and
       a ten-digit pid. */
    char path[320];
    snprintf(path, sizeof path, "/proc/%d/fd/%s", pid, fd);
    const ssize_t n = readlink(path, out, size - 1);
    if (n < 0)
        return -1;
    out[n] = '\0';
    return 0;
}

/* Whether pid holds the link text on a descriptor other than skip_fd. */
static int holds(int pid, const char* link, int skip_fd)
{
    char dir[64];
    snprintf(dir, sizeof dir, "/proc/%d/fd", pid);
    DIR* d = opendir(dir);
    /* A process that has ended, or whose descriptors may not be read, counts as not holding the
       link. */
    if (!d)
        return 0;
    int found = 0;
    char got[OPENFILES_TEXT_SIZE];
    /* "." and ".." must be skipped by name, because atoi turns them into 0, a real descriptor
       number. */
    for (struct dirent* e; !found && (e = readdir(d));)
        if (e->d_name[0] != '.' && atoi(e->d_name) != skip_fd && readFdLink(pid, e->d_name, got, sizeof got) == 0)
            found = strcmp(got, link) == 0;
    closedir(d);
    return found;
}

/* The process that holds link: another one first, else pid itself when it
 * holds it on another descriptor than fd; 0 when none. */
static int holderOf(int pid, int fd, const char* link)
{
    DIR* d = opendir("/proc");
    if (!d)
        return 0;
    int holder = 0;
    for (struct dirent* e; !holder && (e = readdir(d));)
    {
        /* Names that are not numbers give 0 here and are passed over. The first holder in
           directory order wins, so a pipe open in several processes names one of them. */
        const int other = atoi(e->d_name);
        if (other > 0 && other != pid && holds(other, link, -1))
            holder = other;
    }
    closedir(d);
    /* fd is left out because it is the descriptor being asked about and would always match its own
       pipe text. */
    if (!holder && holds(pid, link, fd))
        holder = pid;
    return holder;
}

/* The peer inode of a Unix socket from the kernel's socket diagnostics, or 0. */
static unsigned long unixPeer(unsigned long inode)
{
    const int s = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (s < 0)
        return 0;
    struct
    {
        struct nlmsghdr h;
        struct unix_diag_req r;
    } req;
    memset(&req, 0, sizeof req);
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    req.h.nlmsg_flags = NLM_F_REQUEST;
    req.r.sdiag_family = AF_UNIX;
    /* All state bits are set, so the socket is found whether it is connected, listening or
       neither. */
    req.r.udiag_states = 0xffffffffu;
    req.r.udiag_ino = (uint32_t)inode;
    req.r.udiag_show = UDIAG_SHOW_PEER;
    req.r.udiag_cookie[0] = req.r.udiag_cookie[1] = ~0u; /* any */
    unsigned long peer = 0;
    if (send(s, &req, sizeof req, 0) == (ssize_t)sizeof req)
    {
        /* The union aligns the byte buffer for the message header that is read from it. */
        union
        {
            struct nlmsghdr h;
            char bytes[8192];
        } buf;
        const ssize_t n = recv(s, &buf, sizeof buf, 0);
        const struct nlmsghdr* h = &buf.h;
        /* The kernel answers an inode it can't find among Unix sockets, such as that of a TCP
           socket, with an error message of another type; the peer then stays 0. */
        if (n > 0 && NLMSG_OK(h, (size_t)n) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            h->nlmsg_len >= NLMSG_LENGTH(sizeof(struct unix_diag_msg)))
        {
            const struct unix_diag_msg* m = (const struct unix_diag_msg*)NLMSG_DATA(h);
            /* What is left after the fixed part is a list of attributes. RTA_NEXT lowers this
               count and RTA_OK ends the loop when it runs out. */
            int left = (int)(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
            for (const struct rtattr* a = (const struct rtattr*)(m + 1); RTA_OK(a, left); a = RTA_NEXT(a, left))
                if (a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(uint32_t))
                {
                    uint32_t v;
                    memcpy(&v, RTA_DATA(a), sizeof v);
                    peer = v;
                }
        }
    }
    close(s);
    return peer;
}

/* "a.b.c.d:port" or "[v6]:port" of a /proc/net address "HEX:PORT". */
static void netAddress(const char* hex, int v6, char* out, size_t size)
{
    char ip[INET6_ADDRSTRLEN] = "?";
    const char* colon = strchr(hex, ':');
    const unsigned port = colon ? (unsigned)strtoul(colon + 1, NULL, 16) : 0;
    if (!v6)
    {
        struct in_addr a;
        a.s_addr = (uint32_t)strtoul(hex, NULL, 16);
        inet_ntop(AF_INET, &a, ip, sizeof ip);
        snprintf(out, size, "%s:%u", ip, port);
        return;
    }
    struct in6_addr a;
    /* An IPv6 address is four such words of eight digits each, converted one by one. hex must
       therefore hold at least 32 digits before the colon. */
    for (int i = 0; i < 4; ++i)
    {
        char word[9];
        memcpy(word, hex + 8 * i, 8);
        word[8] = '\0';
        const uint32_t w = (uint32_t)strtoul(word, NULL, 16);
        memcpy(&a.s6_addr[4 * i], &w, sizeof w);
    }
    inet_ntop(AF_INET6, &a, ip, sizeof ip);
    snprintf(out, size, "[%s]:%u", ip, port);
}

/* The socket's description from the process's net tables; 0 found. */
static int describeSocket(int pid, unsigned long inode, char* out, size_t size)
{
    /* IPv4 and IPv6 tables must alternate, since t % 2 below selects the address format. */
    static const char* const inet[] = {"tcp", "tcp6", "udp", "udp6"};
    char path[64], line[1024];
    for (size_t t = 0; t < sizeof inet / sizeof inet[0]; ++t)
    {
        /* The tables are read through the process's own directory, so they are those of its
           network namespace. */
        snprintf(path, sizeof path, "/proc/%d/net/%s", pid, inet[t]);
        FILE* f = fopen(path, "re");
        if (!f)
            continue;
        int found = 0;
        while (!found && fgets(line, sizeof line, f))
        {
            char local[64], remote[64];
            unsigned long ino;
            /* The inode is the tenth column. The heading line has a word in that place, so it
               yields 2 and is skipped. */
            if (sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %*s %*s %lu", local, remote, &ino) == 3 && ino == inode)
            {
                char l[80], r[80];
                netAddress(local, t % 2, l, sizeof l);
                netAddress(remote, t % 2, r, sizeof r);
                snprintf(out, size, "%s %s %s", inet[t], l, r);
                found = 1;
            }
        }
        fclose(f);
        if (found)
            return 0;
    }
    snprintf(path, sizeof path, "/proc/%d/net/unix", pid);
    FILE* f = fopen(path, "re");
    if (!f)
        return -1;
    int found = 0;
    while (!found && fgets(line, sizeof line, f))
    {
        unsigned long ino;
        int at = 0;
        if (sscanf(line, "%*s %*s %*s %*s %*s %*s %lu%n", &ino, &at) == 1 && ino == inode)
        {
            /* The text after the inode is the socket's path; an unbound socket has none and is
               shown as plain "unix". */
            char* p = _tbox_trim(line + at);
            snprintf(out, size, *p ? "unix %s" : "unix", p);
            found = 1;
        }
    }
    fclose(f);
    return found ? 0 : -1;
}

static void describe(int pid, const char* fd, openfiles_entry* e)
{
    char link[OPENFILES_TEXT_SIZE];
    if (readFdLink(pid, fd, link, sizeof link) != 0)
        return; /* closed meanwhile: no description */
    /* The link text is the fallback: when describeSocket finds nothing, it leaves this text in
       place. */
    snprintf(e->text, sizeof e->text, "%s", link);
    const unsigned long pipe = linkInode(link, "pipe:");
    const unsigned long sock = linkInode(link, "socket:");
    if (sock)
        describeSocket(pid, sock, e->text, sizeof e->text);
    /* The search for a peer walks the descriptors of all processes, which is the costly part that
       -a avoids; server_pid then stays 0. */
    if (t_no_peers)
        return;
    char other[OPENFILES_TEXT_SIZE] = "";
    /* Both ends of a pipe carry the same inode, so its own link text is searched for. The two ends
       of a Unix socket have different inodes, so the kernel must name the other one first. */
    if (pipe)
        snprintf(other, sizeof other, "%s", link);
    else if (sock)
    {
        const unsigned long peer = unixPeer(sock);
        if (peer)
            snprintf(other, sizeof other, "socket:[%lu]", peer);
    }
    if (other[0])
        e->server_pid = holderOf(pid, e->coid, other);
    if (e->server_pid == pid)
        snprintf(e->text, sizeof e->text, "self");
}

/* The caller frees the array. It is NULL with a count of 0 when the directory can't be opened or
   lists no descriptors; when memory runs out, the entries gathered so far are returned. */
openfiles_entry* fill_coid_info(int pid, int* count)
{
    *count = 0;
    char dir[64];
    snprintf(dir, sizeof dir, "/proc/%d/fd", pid);
    DIR* d = opendir(dir);
    if (!d)
        return NULL;
    openfiles_entry* entries = NULL;
    int cap = 0;
    for (struct dirent* de; (de = readdir(d));)
    {
        if (de->d_name[0] < '0' || de->d_name[0] > '9')
            continue;
        if (*count == cap)
        {
            openfiles_entry* grown = realloc(entries, sizeof *entries * (size_t)(cap + 10));
            if (!grown)
                break;
            entries = grown;
            cap += 10;
        }
        openfiles_entry* e = &entries[*count];
        /* Memory from realloc is not cleared, and describe may return early: an empty text and a
           server_pid of 0 then mean unknown. The entry's address is taken after the array may have
           moved. */
        memset(e, 0, sizeof *e);
        e->coid = atoi(de->d_name);
        describe(pid, de->d_name, e);
        ++*count;
    }
    closedir(d);
    return entries;
}

/* The number of descriptors of pid (its side channels live in its own
 * memory and are not seen from outside). */
static int countFds(int pid)
{
    char dir[64];
    snprintf(dir, sizeof dir, "/proc/%d/fd", pid);
    DIR* d = opendir(dir);
    if (!d)
        return 0;
    int n = 0;
    for (struct dirent* e; (e = readdir(d));)
        n += e->d_name[0] >= '0' && e->d_name[0] <= '9';
    closedir(d);
    return n;
}

/* One word of the list: 0 done, -1 the tool ends with error. */
static int examine(int id, char* word, int summary, int verbosity)
{
    char name[TOOLHUB_NAME_MAX] = "";
    char* end;
    const long number = strtol(word, &end, 10);
    int pid = 0;
    /* The whole word must be a number that fits an int. "12ab" and also "1" are looked up as names
       instead. */
    if (end != word && *end == '\0' && number > 1 && number <= 0x7fffffffL)
    {
        pid = (int)number;
        _tbox_get_name_for_pid(pid, verbosity, name);
        /* An empty name is the sign that no process has this pid. */
        if (name[0] == '\0')
        {
            _tbox_printf_err(id, "%s - process not found", word);
            return -1;
        }
    }
    else
    {
        if (_tbox_get_pid_for_name(word, verbosity, &pid) != 0)
            return -1;
        if (pid <= 0)
        {
            _tbox_printf_err(id, "%s - process not found", word);
            return -1;
        }
        _tbox_get_name_for_pid(pid, verbosity, name);
    }
    if (summary)
    {
        _tbox_printf(id, "%8d %-20s  fd/side - %d/%d", pid, name, countFds(pid), 0);
        return 0;
    }
    int count = 0;
    openfiles_entry* entries = fill_coid_info(pid, &count);
    /* The heading below still follows for an empty list, and the loop then prints nothing. */
    if (count == 0)
        _tbox_printf(id, "%8d %s has no fds", pid, name);
    _tbox_printf(id, "%s is PID %d connections", name, pid);
    for (int i = 0; i < count; ++i)
    {
        const openfiles_entry* e = &entries[i];
        /* The side channel bit is masked out of the printed number and shown as an "s" behind it. */
        _tbox_printf(id, "fd:%10d%c connected to %10d (%s)", e->coid & ~OPENFILES_SIDE_CHANNEL,
                     (e->coid & OPENFILES_SIDE_CHANNEL) ? 's' : ' ', e->server_pid, e->text[0] ? e->text : "??");
    }
    free(entries);
    return 0;
}

int plugin_cb_main(toolhub_plugin_args* args)
{
    const int tid = toolhub_plugin_begin(args, "openfiles_main");
    set_wait_for_stop(0);
    const int id = get_own_tool_id();

    toolhub_getopt_state o;
    memset(&o, 0, sizeof o);
    o.argc = args->argc;
    o.argv = args->argv;
    o.optstring = "ahsvp:";
    o.opterr = 1;
    int summary = 0, verbosity = 0, end = 0, failed = 0;
    const char* list = NULL;
    /* Without this a run on a reused thread would inherit -a from the one before. */
    t_no_peers = 0;
    if (args->argc == 0)
        _tbox_printf(id, "%s", usage);
    for (int c; !end && (c = _tbox_getopt(&o)) != -1;)
        switch (c)
        {
        case 'a':
            t_no_peers = 1;
            break;
        case 's':
            summary = 1;
            break;
        case 'v':
            ++verbosity;
            break;
        case 'p':
            list = o.optarg;
            break;
        case 'h':
            _tbox_printf(id, "%s", usage);
            end = 1;
            break;
        default:
            _tbox_printf(id, "%s", usage);
            end = failed = 1;
            break;
        }
    if (!end && !list)
    {
        plat_slogf(OPENFILES_LOG_CODE, PLAT_SLOG_ERROR, "[openfiles] no '-p' option specified");
        _tbox_printf(id, "%s", usage);
        failed = 1;
    }
    else if (!end)
    {
        _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
        /* strtok_r writes into the string it splits, so it works on a copy and not on the argument
           itself. */
        char* words = strdup(list);
        char* save = NULL;
        /* The first word that fails ends the list, and a stop request takes effect between two
           processes. Empty items vanish: "12,,sh" gives two words. */
        for (char* w = words ? strtok_r(words, ",", &save) : NULL; w && !failed && !get_wait_for_stop();
             w = strtok_r(NULL, ",", &save))
            failed = examine(id, _tbox_trim(w), summary, verbosity) != 0;
        free(words);
    }
    if (failed)
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
    _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
    instance_mapping_remove_entry(tid);
    return 0;
}
