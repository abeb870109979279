#include <devsim/Device.hpp>

#include <devsim/Board.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace devsim
{

// The libplat handlers of every device: find the device, take its lock,
// check power, call the model.
struct DeviceTrampolines
{
    static Device* of(plat_iofunc_attr_t* attr) { return reinterpret_cast<Device::Attr*>(attr)->device; }

    static plat_iofunc_ocb_t* ocbCalloc(plat_resmgr_context_t* ctp, plat_iofunc_attr_t* attr)
    {
        Device* d = of(attr);
        OpenFile* f = new OpenFile();
        std::memset(&f->ocb, 0, sizeof f->ocb);
        f->device = d;
        struct plat_client_info ci;
        if (plat_connect_client_info(ctp->info.scoid, &ci, 0) == 0)
            f->pid = ci.pid;
        ++d->m_opens;
        d->m_files.insert(f);
        if (d->m_logOpens)
            d->log("open", "");
        return &f->ocb;
    }

    static void ocbFree(plat_iofunc_ocb_t* ocb)
    {
        OpenFile* f = reinterpret_cast<OpenFile*>(ocb);
        Device* d = f->device;
        d->closed(*f);
        d->m_files.erase(f);
        if (d->m_opens)
            --d->m_opens;
        if (d->m_logOpens)
            d->log("close", "");
        delete f;
    }

    static int open(plat_resmgr_context_t* ctp, plat_io_open_t* msg, plat_iofunc_attr_t* attr, void*)
    {
        Device* d = of(attr);
        std::lock_guard<std::mutex> g(d->m_mu);
        if (!d->m_powered)
            return ENXIO;
        return d->open(ctp, msg);
    }

    static OpenFile& file(plat_iofunc_ocb_t* ocb) { return *reinterpret_cast<OpenFile*>(ocb); }

    static int closeOcb(plat_resmgr_context_t* ctp, void* reserved, plat_iofunc_ocb_t* ocb)
    {
        Device* d = file(ocb).device;
        std::lock_guard<std::mutex> g(d->m_mu);
        d->closing(ctp, file(ocb));
        return plat_iofunc_close_ocb_default(ctp, reserved, ocb);
    }

    static int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, plat_iofunc_ocb_t* ocb)
    {
        OpenFile& f = file(ocb);
        std::lock_guard<std::mutex> g(f.device->m_mu);
        if (!f.device->m_powered)
            return EIO;
        int err = plat_iofunc_read_verify(ctp, msg, ocb, nullptr);
        if (err)
            return err;
        return f.device->read(ctp, msg, f);
    }

    static int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, plat_iofunc_ocb_t* ocb)
    {
        OpenFile& f = file(ocb);
        std::lock_guard<std::mutex> g(f.device->m_mu);
        if (!f.device->m_powered)
            return EIO;
        int err = plat_iofunc_write_verify(ctp, msg, ocb, nullptr);
        if (err)
            return err;
        return f.device->write(ctp, msg, f);
    }

    static int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, plat_iofunc_ocb_t* ocb)
    {
        OpenFile& f = file(ocb);
        std::lock_guard<std::mutex> g(f.device->m_mu);
        if (!f.device->m_powered)
            return EIO;
        int r = plat_iofunc_devctl_default(ctp, msg, ocb);
        if (r != PLAT_RESMGR_DEFAULT)
            return r;
        return f.device->devctl(ctp, msg, f);
    }

    static int notify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, plat_iofunc_ocb_t* ocb)
    {
        OpenFile& f = file(ocb);
        std::lock_guard<std::mutex> g(f.device->m_mu);
        if (!f.device->m_powered)
            return EIO;
        return f.device->notify(ctp, msg, f);
    }

    static int lseek(plat_resmgr_context_t* ctp, plat_io_lseek_t* msg, plat_iofunc_ocb_t* ocb)
    {
        OpenFile& f = file(ocb);
        std::lock_guard<std::mutex> g(f.device->m_mu);
        if (!f.device->m_powered)
            return EIO;
        return f.device->lseek(ctp, msg, f);
    }

    static int stat(plat_resmgr_context_t* ctp, plat_io_stat_t* msg, plat_iofunc_ocb_t* ocb)
    {
        OpenFile& f = file(ocb);
        std::lock_guard<std::mutex> g(f.device->m_mu);
        if (!f.device->m_powered)
            return EIO;
        return f.device->stat(ctp, msg, f);
    }

    static int unblock(plat_resmgr_context_t* ctp, plat_io_pulse_t*, plat_iofunc_ocb_t* ocb)
    {
        OpenFile& f = file(ocb);
        Device* d = f.device;
        std::lock_guard<std::mutex> g(d->m_mu);
        int r = d->unblock(ctp, f);
        if (r != PLAT_RESMGR_DEFAULT)
            return r;
        if (d->m_held.erase(ctp->rcvid))
            return ETIMEDOUT;
        return PLAT_RESMGR_DEFAULT;
    }

    static const plat_resmgr_connect_funcs_t* connectFuncs()
    {
        static const plat_resmgr_connect_funcs_t cf = []
        {
            plat_resmgr_connect_funcs_t c;
            plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &c, 0, nullptr);
            c.open = open;
            return c;
        }();
        return &cf;
    }

    static const plat_resmgr_io_funcs_t* ioFuncs()
    {
        static const plat_resmgr_io_funcs_t io = []
        {
            plat_resmgr_io_funcs_t t;
            plat_iofunc_func_init(0, nullptr, PLAT_RESMGR_IO_NFUNCS, &t);
            t.read = read;
            t.write = write;
            t.close_ocb = closeOcb;
            t.stat = stat;
            t.notify = notify;
            t.devctl = devctl;
            t.unblock = unblock;
            t.lseek = lseek;
            return t;
        }();
        return &io;
    }
};

Device::Device(std::string type, std::string path) : m_type(std::move(type)), m_path(std::move(path))
{
    plat_iofunc_attr_init(&m_attr.base, S_IFCHR | 0660, nullptr, nullptr);
    m_attr.device = this;
    std::memset(&m_mount, 0, sizeof m_mount);
    m_ocbFuncs.nfuncs = PLAT_IOFUNC_NFUNCS;
    m_ocbFuncs.ocb_calloc = DeviceTrampolines::ocbCalloc;
    m_ocbFuncs.ocb_free = DeviceTrampolines::ocbFree;
    m_mount.funcs = &m_ocbFuncs;
    m_attr.base.mount = &m_mount;
}

Device::~Device()
{
    detach();
    // Opens still bound when the board stopped: their channel is gone, so
    // no close comes for them.
    for (OpenFile* f : m_files)
        delete f;
}

std::string Device::name() const
{
    size_t slash = m_path.rfind('/');
    return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

bool Device::powered() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_powered;
}

void Device::setPower(bool on)
{
    std::lock_guard<std::mutex> g(m_mu);
    setPowerLocked(on);
}

void Device::setPowerLocked(bool on)
{
    if (m_powered == on)
        return;
    if (on)
        reset();
    else
        poweredOff();
    m_powered = on;
    log("power", on ? "state=on" : "state=off");
}

unsigned Device::openCount() const
{
    std::lock_guard<std::mutex> g(m_mu);
    return m_opens;
}

std::string Device::set(const std::string& field, const std::string&)
{
    return "no field '" + field + "' on " + m_path;
}

std::string Device::command(const std::string& verb, const std::vector<std::string>&)
{
    return "'" + verb + "' not supported by " + m_path;
}

std::string Device::status()
{
    return "";
}

void Device::log(const std::string& kind, const std::string& fields) const
{
    if (m_board)
        m_board->log().write(kind, m_path, fields);
}

std::optional<FaultRule> Device::fault(const std::string& request, const uint8_t* data, size_t n)
{
    if (!m_board)
        return std::nullopt;
    return m_board->faults().check(m_path, request, data, n);
}

std::optional<FaultRule> Device::fault(const std::string& request, const uint8_t* data, size_t n, FaultKind only)
{
    if (!m_board)
        return std::nullopt;
    return m_board->faults().check(m_path, request, data, n, only);
}

int Device::attach(Board& board, plat_dispatch_t* dpp)
{
    // A restore attaches again while serving threads log through the board:
    // only the first attach writes it.
    if (m_board != &board)
        m_board = &board;
    if (!dpp || m_attachId >= 0)
        return 0;
    plat_resmgr_attr_t ra;
    std::memset(&ra, 0, sizeof ra);
    ra.nparts_max = 4;
    ra.msg_max_size = 8192 + 64;
    int id = plat_resmgr_attach(dpp, &ra, m_path.c_str(), PLAT_FTYPE_ANY, 0, DeviceTrampolines::connectFuncs(),
                                DeviceTrampolines::ioFuncs(), &m_attr.base);
    if (id < 0)
        return errno;
    m_dpp = dpp;
    m_attachId = id;
    return 0;
}

void Device::detach()
{
    if (m_dpp && m_attachId >= 0)
        plat_resmgr_detach(m_dpp, m_attachId, PLAT_RESMGR_DETACH_ALL);
    m_dpp = nullptr;
    m_attachId = -1;
}

int Device::open(plat_resmgr_context_t* ctp, plat_io_open_t* msg)
{
    return openFile(ctp, msg);
}

int Device::openFile(plat_resmgr_context_t* ctp, plat_io_open_t* msg)
{
    if (!m_powered)
        return ENXIO;
    return plat_iofunc_open_default(ctp, msg, &m_attr.base, nullptr);
}

void Device::closed(OpenFile&) {}

void Device::closing(plat_resmgr_context_t*, OpenFile&) {}

int Device::read(plat_resmgr_context_t*, plat_io_read_t*, OpenFile&)
{
    return ENOSYS;
}

int Device::write(plat_resmgr_context_t*, plat_io_write_t*, OpenFile&)
{
    return ENOSYS;
}

int Device::devctl(plat_resmgr_context_t*, plat_io_devctl_t*, OpenFile&)
{
    return ENOTTY;
}

int Device::notify(plat_resmgr_context_t*, plat_io_notify_t*, OpenFile&)
{
    return PLAT_RESMGR_DEFAULT;
}

int Device::lseek(plat_resmgr_context_t* ctp, plat_io_lseek_t* msg, OpenFile& file)
{
    return plat_iofunc_lseek_default(ctp, msg, &file.ocb);
}

int Device::stat(plat_resmgr_context_t* ctp, plat_io_stat_t* msg, OpenFile& file)
{
    return plat_iofunc_stat_default(ctp, msg, &file.ocb);
}

int Device::unblock(plat_resmgr_context_t*, OpenFile&)
{
    return PLAT_RESMGR_DEFAULT;
}

int Device::writeData(plat_resmgr_context_t* ctp, plat_io_write_t* msg, Bytes& out)
{
    if (msg->nbytes < 0 || (size_t)msg->nbytes > kMaxTransfer)
        return EINVAL;
    out.resize((size_t)msg->nbytes);
    if (out.empty())
        return 0;
    long got = plat_resmgr_msgread(ctp, out.data(), out.size(), PLAT_IO_WRITE_HDR);
    if (got < 0)
        return errno ? errno : EIO;
    out.resize((size_t)got);
    return 0;
}

int Device::devctlData(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, Bytes& out, size_t max)
{
    out.clear();
    if (!((uint32_t)msg->dcmd & PLAT_DEVDIR_TO) || msg->nbytes == 0)
        return 0;
    if (msg->nbytes > max || msg->nbytes > kMaxTransfer)
        return EINVAL;
    out.resize(msg->nbytes);
    long got = plat_resmgr_msgread(ctp, out.data(), out.size(), PLAT_IO_DEVCTL_HDR);
    if (got < 0)
        return errno ? errno : EIO;
    out.resize((size_t)got);
    return 0;
}

namespace
{
thread_local Bytes tReplyBuf;
thread_local plat_io_devctl_reply_t tDevctlReply;
} // namespace

int Device::replyRead(plat_resmgr_context_t* ctp, const void* data, size_t n)
{
    tReplyBuf.assign((const uint8_t*)data, (const uint8_t*)data + n);
    PLAT_IO_SET_READ_NBYTES(ctp, n);
    PLAT_SETIOV(ctp->iov, tReplyBuf.data(), n);
    return PLAT_RESMGR_NPARTS(1);
}

int Device::replyDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t*, int ret, const void* data, size_t n)
{
    tReplyBuf.assign((const uint8_t*)data, (const uint8_t*)data + n);
    std::memset(&tDevctlReply, 0, sizeof tDevctlReply);
    tDevctlReply.ret_val = ret;
    tDevctlReply.nbytes = (uint32_t)n;
    ctp->status = 0;
    PLAT_SETIOV(&ctp->iov[0], &tDevctlReply, sizeof tDevctlReply);
    PLAT_SETIOV(&ctp->iov[1], tReplyBuf.data(), n);
    return PLAT_RESMGR_NPARTS(2);
}

int Device::holdForTimeout(plat_resmgr_context_t* ctp)
{
    // Requests whose clients died or were answered are dropped first, so the
    // set stays bounded by the requests really held.
    if (m_held.size() >= 64)
        for (auto it = m_held.begin(); it != m_held.end();)
        {
            struct plat_msg_info info;
            it = plat_msg_info(*it, &info) != 0 ? m_held.erase(it) : std::next(it);
        }
    m_held.insert(ctp->rcvid);
    return PLAT_RESMGR_NOREPLY;
}

bool Device::faultEnds(plat_resmgr_context_t* ctp, const std::optional<FaultRule>& rule, int* result, bool dataNakEnds)
{
    if (!rule)
        return false;
    switch (rule->kind)
    {
    case FaultKind::Timeout:
        *result = holdForTimeout(ctp);
        return true;
    case FaultKind::Busy:
        *result = EBUSY;
        return true;
    case FaultKind::Nak:
        if (rule->k >= 0 && !dataNakEnds)
            return false;
        *result = EIO;
        return true;
    default:
        return false;
    }
}

size_t Device::faultLength(const std::optional<FaultRule>& rule, size_t n)
{
    if (rule && (rule->kind == FaultKind::Short || (rule->kind == FaultKind::Nak && rule->k >= 0)))
        return std::min(n, (size_t)std::max(0L, rule->k));
    return n;
}

void Device::faultCorrupt(const std::optional<FaultRule>& rule, Bytes& answer)
{
    if (rule && rule->kind == FaultKind::Corrupt && rule->k >= 0 && (size_t)rule->k < answer.size())
        answer[(size_t)rule->k] ^= (uint8_t)rule->param("xor", 0xFF);
}

bool Device::releaseHeld(int rcvid)
{
    return m_held.erase(rcvid) != 0;
}

void Device::replyLater(int rcvid, long status, const void* data, size_t n)
{
    plat_msg_reply(rcvid, status, data, n);
}

void Device::replyDevctlLater(int rcvid, int ret, const void* data, size_t n)
{
    plat_io_devctl_reply_t head;
    std::memset(&head, 0, sizeof head);
    head.ret_val = ret;
    head.nbytes = uint32_t(n);
    plat_iov_t iov[2];
    PLAT_SETIOV(&iov[0], &head, sizeof head);
    PLAT_SETIOV(&iov[1], data, n);
    plat_msg_replyv(rcvid, 0, iov, 2);
}

} // namespace devsim
