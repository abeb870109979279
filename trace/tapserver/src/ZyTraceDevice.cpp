#include <tapserver/ZyTraceConfig.hpp>
#include <tapserver/ZyTraceDevice.hpp>
#include <tapserver/ZyTraceInterface.hpp>
#include <tapserver/ZyTraceWriter.hpp>

#include <corekit/ZySyslog.hpp>
#include <plat/neutrino.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

const char* const gTraceDeviceRoot = "/dev/rq5trace/";
const char* const gTraceRegisterPath = "/dev/rq5trace/register";

namespace
{
const int sLogCode = 0;
// Largest write taken from a client; records are far smaller.
const int sMaxWrite = 1 << 20;
const size_t sKeptWrite = 64 * 1024;
const size_t sMaxPath = 255;
const size_t sMaxDevctl = 4096;

plat_dispatch_t* sDpp = nullptr;
plat_resmgr_attr_t* sResmgrAttr = nullptr;
plat_resmgr_attr_t sDefaultAttr;

// The device table; attribute blocks never move (the layer refers to them).
std::recursive_mutex sTableMutex;
std::vector<std::string> Devnames;
std::deque<s_PrjSpecAttr*> PrjSpecAttrs;
int AttachSuccess = -1;

plat_resmgr_connect_funcs_t connect_funcs;
plat_resmgr_io_funcs_t io_funcs;
plat_iofunc_funcs_t PrjSpec_ocb_funcs;
plat_iofunc_mount_t PrjSpec_mount;

int devNum(const s_PrjSpecOcb* ocb)
{
    return reinterpret_cast<const s_PrjSpecAttr*>(ocb->base.attr)->devNum;
}

const char* devName(const s_PrjSpecOcb* ocb)
{
    std::lock_guard<std::recursive_mutex> guard(sTableMutex);
    const size_t n = static_cast<size_t>(devNum(ocb));
    return n < Devnames.size() ? Devnames[n].c_str() : "";
}

plat_iofunc_ocb_t* PrjSpec_ocb_calloc(plat_resmgr_context_t* ctp, plat_iofunc_attr_t* attr)
{
    s_PrjSpecAttr* block = reinterpret_cast<s_PrjSpecAttr*>(attr);
    ts_diag(3, "in PrjSpec_ocb_calloc for device %d\n", block->devNum);
    s_PrjSpecOcb* ocb = static_cast<s_PrjSpecOcb*>(calloc(1, sizeof(s_PrjSpecOcb)));
    if (ocb == nullptr)
    {
        ts_diag(1, "couldn't allocate %d bytes\n", static_cast<int>(sizeof(s_PrjSpecOcb)));
        return nullptr;
    }
    ocb->pid = -1;
    ocb->rcvid = -1;
    if (block->devNum > 0)
    {
        struct plat_client_info info;
        if (plat_connect_client_info(ctp->info.scoid, &info, 0) != 0)
        {
            free(ocb);
            return nullptr;
        }
        ocb->pid = info.pid;
        ts_register_process(ocb->pid);
    }
    return &ocb->base;
}

void PrjSpec_ocb_free(plat_iofunc_ocb_t* base)
{
    s_PrjSpecOcb* ocb = reinterpret_cast<s_PrjSpecOcb*>(base);
    ts_diag(3, "in PrjSpec_ocb_free for device %d\n", devNum(ocb));
    ts_forget_ocb(ocb);
    if (ocb->pid != -1)
    {
        ts_unregister_process(ocb->pid);
    }
    free(ocb->replyData);
    free(ocb);
}

int registerCommand(const char* text, size_t length)
{
    const bool mk = length >= 3 && strncmp(text, "mk:", 3) == 0;
    const bool rm = length >= 3 && strncmp(text, "rm:", 3) == 0;
    if (!mk && !rm)
    {
        ts_diag(2, "invalid command detected ('%s')\n", text);
        return ENOSYS;
    }
    const std::string path = std::string(gTraceDeviceRoot) + (text + 3);
    if (path.size() > sMaxPath)
    {
        ts_diag(1, "!ERROR! io_write (to many bytes [%d] received)\n", static_cast<int>(path.size()));
        return ENOMEM;
    }
    if (!ts_valid_node_name(text + 3))
    {
        ts_diag(1, "refused node name '%s'\n", text + 3);
        return EINVAL;
    }
    if (mk)
    {
        if (AddDevice(path.c_str()) != 0)
        {
            return EEXIST;
        }
        ts_diag(3, "Device '%s' successfully attached\n", path.c_str());
    }
    else
    {
        RmDevice(path.c_str());
        ts_diag(3, "Device '%s' successfully detached\n", path.c_str());
    }
    return 0;
}

void markWritten(s_PrjSpecOcb* ocb, int nbytes)
{
    if (nbytes > 0)
    {
        // Writes on the process nodes come in on several dispatch threads.
        plat_iofunc_attr_mark_times(ocb->base.attr, PLAT_IOFUNC_ATTR_MTIME | PLAT_IOFUNC_ATTR_CTIME);
    }
}

// The records of a write to a process's node go to the writer's queue, and
// the write is answered.
void sendRecords(plat_resmgr_context_t* ctp, const plat_io_write_t* msg, s_PrjSpecOcb* ocb, const char* records,
                 size_t length)
{
    if (ts_diag_wanted(4))
    {
        // The name is looked up under the table's lock: only when printed.
        ts_diag(4, "DeviceNum: %d, DeviceName: '%s'\n", devNum(ocb), devName(ocb));
    }
    // The client is answered first: its records sit in this thread's buffer,
    // which nothing else touches before this thread's next receive, and
    // they are queued before that receive, so a process's next write (and
    // anything it sends after) still comes after them.
    markWritten(ocb, msg->nbytes);
    if (ctp->rcvid > 0)
    {
        plat_msg_reply(ctp->rcvid, msg->nbytes, nullptr, 0);
    }
    // The writer is woken once, after the write's last record.
    CZyTraceWriter::CZyLaterWakeUp later;
    ts_send_msg(ocb->pid, records, static_cast<int>(length));
}

int io_write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* base)
{
    if (ctp == nullptr || msg == nullptr || base == nullptr)
    {
        return EINVAL;
    }
    s_PrjSpecOcb* ocb = reinterpret_cast<s_PrjSpecOcb*>(base);
    ts_diag(4, "in io_write\n");
    const int err = plat_iofunc_write_verify(ctp, msg, base, nullptr);
    if (err != 0)
    {
        return err;
    }
    if ((msg->xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
    {
        return ENOSYS;
    }
    if (msg->nbytes < 0 || msg->nbytes > sMaxWrite)
    {
        return EMSGSIZE;
    }
    const size_t nbytes = static_cast<size_t>(msg->nbytes);
    const size_t at = static_cast<size_t>(reinterpret_cast<const char*>(msg) - reinterpret_cast<const char*>(ctp->msg));
    if (devNum(ocb) > 0 && ctp->offset == 0 && ctp->size >= at + PLAT_IO_WRITE_HDR + nbytes)
    {
        // Records that came whole with the message are read where they are.
        sendRecords(ctp, msg, ocb, reinterpret_cast<const char*>(msg) + PLAT_IO_WRITE_HDR, nbytes);
        return PLAT_RESMGR_NOREPLY;
    }
    // One buffer per dispatch thread, kept for the next write unless a
    // rare large one made it big.
    static thread_local std::vector<char> data;
    struct SKeepSmall
    {
        ~SKeepSmall()
        {
            if (data.capacity() > sKeptWrite)
            {
                std::vector<char>().swap(data);
            }
        }
    } keepSmall;
    try
    {
        data.resize(static_cast<size_t>(msg->nbytes) + 1);
    }
    catch (const std::bad_alloc&)
    {
        ts_diag(1, "warning in io_write malloc failed\n");
        return ENOMEM;
    }
    char* const buffer = data.data();
    const long got = plat_resmgr_msgread(ctp, buffer, static_cast<size_t>(msg->nbytes), PLAT_IO_WRITE_HDR);
    if (got < 0)
    {
        ts_diag(1, "Could not read data from client, %s", strerror(errno));
        return ESRCH;
    }
    buffer[got] = 0;
    if (devNum(ocb) <= 0)
    {
        ts_diag(3, "Command written to trace device: '%s', DeviceName: '%s'\n", buffer, devName(ocb));
        // The text ends at its NUL (the client sends one).
        const int result = registerCommand(buffer, strlen(buffer));
        if (result != 0)
        {
            return result;
        }
        markWritten(ocb, msg->nbytes);
        PLAT_IO_SET_WRITE_NBYTES(ctp, msg->nbytes);
        return 0;
    }
    sendRecords(ctp, msg, ocb, buffer, static_cast<size_t>(got));
    return PLAT_RESMGR_NOREPLY;
}

void listDevices(int pid, s_PrjSpecOcb* ocb)
{
    // The nodes, then what each registered process's records became.
    const size_t cap = 4096;
    const std::string counts = ts_record_counts();
    char* text = static_cast<char*>(malloc(cap + counts.size()));
    if (text == nullptr)
    {
        plat_msg_reply(ocb->rcvid, 0, nullptr, 0);
        return;
    }
    int n = snprintf(text, cap, "\nReadrequest on device '%s',\nfrom ProcessId %d\nList all attached devices:\n",
                     gTraceRegisterPath, pid);
    {
        std::lock_guard<std::recursive_mutex> guard(sTableMutex);
        for (const std::string& name : Devnames)
        {
            if (static_cast<size_t>(n) + name.size() + 1 > cap - 1)
            {
                ts_diag(1, "cannot add further nodes to output\n");
                continue;
            }
            n += snprintf(text + n, cap - static_cast<size_t>(n), "%s\n", name.c_str());
        }
    }
    memcpy(text + n, counts.data(), counts.size());
    n += static_cast<int>(counts.size());
    ts_reply_message_not_zero(ocb, text, n);
}

int io_read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* base)
{
    if (ctp == nullptr || msg == nullptr || base == nullptr)
    {
        return EINVAL;
    }
    s_PrjSpecOcb* ocb = reinterpret_cast<s_PrjSpecOcb*>(base);
    ts_diag(4, "in io_read, offset= %lld, requested bytes= %d\n", static_cast<long long>(base->offset), msg->nbytes);
    const int err = plat_iofunc_read_verify(ctp, msg, base, nullptr);
    if (err != 0)
    {
        return err;
    }
    if ((msg->xtype & PLAT_IO_XTYPE_MASK) != PLAT_IO_XTYPE_NONE)
    {
        return ENOSYS;
    }
    const int requested = msg->nbytes > 0 ? msg->nbytes : 0;
    if (devNum(ocb) > 0)
    {
        // The OCB takes this read's receive id under the queue lock only: a
        // pulse in another dispatch thread may be answering an earlier read
        // held on the same OCB.
        ts_read_msg(ocb->pid, ocb, ctp->rcvid, requested);
        return PLAT_RESMGR_NOREPLY;
    }
    ocb->rcvid = ctp->rcvid;
    ocb->requested = requested;
    if (ocb->replyData != nullptr)
    {
        // The rest of the listing; its end stays the end of the file.
        ts_reply_message_not_zero(ocb, ocb->replyData, ocb->replyLength);
    }
    else
    {
        struct plat_client_info info;
        const int pid = plat_connect_client_info(ctp->info.scoid, &info, 0) == 0 ? info.pid : -1;
        listDevices(pid, ocb);
    }
    return PLAT_RESMGR_NOREPLY;
}

int io_devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* base)
{
    if (ctp == nullptr || msg == nullptr || base == nullptr)
    {
        return EINVAL;
    }
    const int r = plat_iofunc_devctl_default(ctp, msg, base);
    if (r != PLAT_RESMGR_DEFAULT)
    {
        return r;
    }
    const size_t bytes = msg->nbytes < sMaxDevctl ? msg->nbytes : sMaxDevctl;
    static thread_local std::vector<char> data;
    data.assign(bytes, 0);
    const int result = ts_devctl(msg->dcmd, bytes > 0 ? data.data() : nullptr, static_cast<int>(bytes));
    if (result < 0)
    {
        return ENOSYS;
    }
    const size_t out = static_cast<size_t>(result) < bytes ? static_cast<size_t>(result) : bytes;
    static thread_local plat_io_devctl_reply_t reply;
    memset(&reply, 0, sizeof reply);
    reply.ret_val = 0;
    reply.nbytes = static_cast<uint32_t>(out);
    PLAT_SETIOV(&ctp->iov[0], &reply, sizeof reply);
    if (out == 0)
    {
        return PLAT_RESMGR_NPARTS(1);
    }
    PLAT_SETIOV(&ctp->iov[1], data.data(), out);
    return PLAT_RESMGR_NPARTS(2);
}

int io_iofuncs_unblock(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, plat_iofunc_ocb_t* base)
{
    if (ctp == nullptr || msg == nullptr || base == nullptr)
    {
        return EINVAL;
    }
    const int r = plat_iofunc_unblock_default(ctp, msg, base);
    if (r != PLAT_RESMGR_DEFAULT)
    {
        return r;
    }
    s_PrjSpecOcb* ocb = reinterpret_cast<s_PrjSpecOcb*>(base);
    if (ocb->pid != -1 && ts_unblock_read(ocb->pid, ocb, ctp->rcvid))
    {
        return ETIMEDOUT;
    }
    // Not a held read: its handler is answering it.
    return PLAT_RESMGR_NOREPLY;
}
} // namespace

bool ts_valid_node_name(const char* name)
{
    if (name == nullptr || *name == 0)
    {
        return false;
    }
    for (const char* p = name; *p != 0; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F)
        {
            return false;
        }
    }
    // No component may be "..": the node stays inside the trace namespace.
    const char* part = name;
    while (true)
    {
        const char* end = strchr(part, '/');
        const size_t len = end != nullptr ? static_cast<size_t>(end - part) : strlen(part);
        if (len == 2 && part[0] == '.' && part[1] == '.')
        {
            return false;
        }
        if (end == nullptr)
        {
            break;
        }
        part = end + 1;
    }
    return true;
}

void ts_device_setup(plat_dispatch_t* dpp, plat_resmgr_attr_t* attr)
{
    sDpp = dpp;
    if (attr == nullptr)
    {
        memset(&sDefaultAttr, 0, sizeof sDefaultAttr);
        sDefaultAttr.nparts_max = 2;
        sDefaultAttr.msg_max_size = 4096;
        attr = &sDefaultAttr;
    }
    else if (attr->nparts_max < 2)
    {
        attr->nparts_max = 2; // devctl replies are a header and the data
    }
    sResmgrAttr = attr;
}

int ts_device_init()
{
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &connect_funcs, PLAT_RESMGR_IO_NFUNCS, &io_funcs);
    io_funcs.read = io_read;
    io_funcs.write = io_write;
    io_funcs.devctl = io_devctl;
    io_funcs.unblock = io_iofuncs_unblock;
    PrjSpec_ocb_funcs.nfuncs = PLAT_IOFUNC_NFUNCS;
    PrjSpec_ocb_funcs.ocb_calloc = PrjSpec_ocb_calloc;
    PrjSpec_ocb_funcs.ocb_free = PrjSpec_ocb_free;
    PrjSpec_mount.funcs = &PrjSpec_ocb_funcs;
    ts_diag(3, "attaching init pathname %s\n", gTraceRegisterPath);
    if (AddDevice(gTraceRegisterPath) != 0)
    {
        ZySyslog::logMsg(sLogCode, ZySyslog::WARNING, "resmgr_attach failed");
        ts_diag(1, "Can't attach pathname %s\n", gTraceRegisterPath);
        return -1;
    }
    return 0;
}

int AddDevice(const char* path)
{
    if (path == nullptr)
    {
        ts_diag(1, "Creating Device not successfully, invalid Device name\n");
        return 1;
    }
    std::lock_guard<std::recursive_mutex> guard(sTableMutex);
    for (const std::string& name : Devnames)
    {
        if (name == path)
        {
            ts_diag(4, "Creating Device %s not successfully, Device exists already\n", path);
            return 0;
        }
    }
    s_PrjSpecAttr* block = new s_PrjSpecAttr();
    const int number = static_cast<int>(Devnames.size());
    ts_diag(3, "attaching extra pathname '%s' (#%d)\n", path, number);
    plat_iofunc_attr_init(&block->attr, S_IFCHR | 0666, nullptr, nullptr);
    block->attr.mount = &PrjSpec_mount;
    block->devNum = number;
    const int id =
        plat_resmgr_attach(sDpp, sResmgrAttr, path, PLAT_FTYPE_ANY, 0, &connect_funcs, &io_funcs, &block->attr);
    if (id < 0)
    {
        // Not kept: a later "mk:" of the name tries again.
        ts_diag(1, "Can't attach pathname '%s'\n", path);
        delete block;
        return 1;
    }
    block->attachId = id;
    AttachSuccess = id;
    Devnames.emplace_back(path);
    PrjSpecAttrs.push_back(block);
    ts_diag(1, "'%s' attached with id %d\n", path, id);
    return 0;
}

int RmDevice(const char*)
{
    return 0;
}

void ts_reply_message_internal(s_PrjSpecOcb* ocb, void* data, int length, bool reset)
{
    if (ocb == nullptr || data == nullptr)
    {
        return;
    }
    const long long left = static_cast<long long>(length) - ocb->base.offset;
    const long long part = left < ocb->requested ? (left > 0 ? left : 0) : ocb->requested;
    const char* from = static_cast<char*>(data) + ocb->base.offset;
    const int rcvid = ocb->rcvid;
    // The OCB is brought up to date before the reply: the client's next read
    // may reach another dispatch thread as soon as it has the answer.
    ocb->base.offset += part;
    const bool done = ocb->base.offset >= length;
    if (done)
    {
        ocb->replyData = nullptr;
        ocb->replyLength = 0;
        if (reset)
        {
            ocb->base.offset = 0;
        }
    }
    else
    {
        ocb->replyData = data;
        ocb->replyLength = length;
    }
    if (ocb->requested > 0)
    {
        plat_iofunc_attr_mark_times(ocb->base.attr, PLAT_IOFUNC_ATTR_ATIME);
    }
    plat_msg_reply(rcvid, static_cast<long>(part), from, static_cast<size_t>(part));
    if (done)
    {
        free(data);
    }
}

void ts_reply_message(s_PrjSpecOcb* ocb, void* data, int length)
{
    ts_reply_message_internal(ocb, data, length, true);
}

void ts_reply_message_not_zero(s_PrjSpecOcb* ocb, void* data, int length)
{
    ts_reply_message_internal(ocb, data, length, false);
}
