// Base of every simulated device: one served path of a Board, with open and
// close bookkeeping, power and the message handlers a model overrides.
//
// Handlers run on the board's dispatch threads with the device's mutex held
// and only while the device is powered; they return what a libplat
// resource-manager handler returns (an errno, PLAT_RESMGR_NPARTS(n),
// PLAT_RESMGR_NOREPLY, ...). See platform/devsim/README.md.
#pragma once

#include <devsim/Bytes.hpp>
#include <devsim/FaultRules.hpp>

#include <plat/iofunc.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace devsim
{

class Board;
class Device;

// Per-open state a model keeps on an open file.
struct OpenState
{
    virtual ~OpenState() = default;
};

// The OCB of one open of a device.
struct OpenFile
{
    plat_iofunc_ocb_t ocb; // first: libplat's view
    Device* device = nullptr;
    pid_t pid = -1; // the opener
    std::unique_ptr<OpenState> state;

    int64_t& offset() { return ocb.offset; }
    int flags() const { return ocb.ioflag; }
};

class Device
{
public:
    // type: the board-file keyword (or a model's own name); path: the served path.
    Device(std::string type, std::string path);
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& type() const { return m_type; }
    const std::string& path() const { return m_path; }
    // The last component of the path (the name control commands may use).
    std::string name() const;
    Board* board() const { return m_board; }

    // Power: while off, new opens get ENXIO and open files EIO; power-on
    // calls reset() first. Logged as "power <path> on|off".
    bool powered() const;
    void setPower(bool on);
    unsigned openCount() const;

    // Control commands addressed to this device. Empty string: "ok"; else why
    // it failed ("error <why>"). The defaults refuse every field and verb.
    // "set DEVICE FIELD VALUE" calls set(); "cut DEVICE ..." and commands a
    // model registers call command().
    virtual std::string set(const std::string& field, const std::string& value);
    virtual std::string command(const std::string& verb, const std::vector<std::string>& args);
    // The device's part of the board's status (one line, no newline; may be empty).
    virtual std::string status();

    // Writes one log line of this device (kind, fields) to the board's log.
    void log(const std::string& kind, const std::string& fields) const;
    // Checks the board's fault rules for one request of this device.
    std::optional<FaultRule> fault(const std::string& request, const uint8_t* data = nullptr, size_t n = 0);
    std::optional<FaultRule> fault(const std::string& request, const uint8_t* data, size_t n, FaultKind only);

    // The lock the handlers run under; models take it for their own calls.
    std::mutex& mutex() const { return m_mu; }

    // ---- for the Board ----
    int attach(Board& board, plat_dispatch_t* dpp); // 0 or errno
    void detach();

protected:
    // Power-on state (called with the mutex held, also before the first serve).
    virtual void reset() {}
    // Power goes off (mutex held): the place to cut what the base cannot
    // reach, such as descriptors handed to clients.
    virtual void poweredOff() {}

    // Handlers. open() may answer itself (plat_resmgr_reply_fd, then
    // PLAT_RESMGR_NOREPLY); the default binds an OpenFile (openFile()).
    virtual int open(plat_resmgr_context_t* ctp, plat_io_open_t* msg);
    virtual void closed(OpenFile& file);
    // The close (or the client's end) of an open file, before closed(): the
    // place to remove the connection's armed notifications.
    virtual void closing(plat_resmgr_context_t* ctp, OpenFile& file);
    virtual int read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, OpenFile& file);
    virtual int write(plat_resmgr_context_t* ctp, plat_io_write_t* msg, OpenFile& file);
    virtual int devctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, OpenFile& file);
    virtual int notify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, OpenFile& file);
    virtual int lseek(plat_resmgr_context_t* ctp, plat_io_lseek_t* msg, OpenFile& file);
    virtual int stat(plat_resmgr_context_t* ctp, plat_io_stat_t* msg, OpenFile& file);
    // The client of a held request gave up (its kernel time-out or a signal):
    // PLAT_RESMGR_DEFAULT lets the base answer (ETIMEDOUT for a request held
    // by holdForTimeout, else EINTR).
    virtual int unblock(plat_resmgr_context_t* ctp, OpenFile& file);

    // The default open: checks power, binds an OpenFile, logs "open".
    int openFile(plat_resmgr_context_t* ctp, plat_io_open_t* msg);

    // Helpers for handlers.
    // The payload of a write (bounded by kMaxTransfer: EINVAL past it): 0 or errno.
    static int writeData(plat_resmgr_context_t* ctp, plat_io_write_t* msg, Bytes& out);
    // The data a devctl sends (nothing unless the code has the TO bit), bounded
    // by the message and by max: 0 or errno.
    static int devctlData(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, Bytes& out, size_t max = kMaxTransfer);
    // Answers a read with n bytes (status n).
    static int replyRead(plat_resmgr_context_t* ctp, const void* data, size_t n);
    // Answers a devctl with ret_val and n data bytes.
    static int replyDevctl(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, int ret, const void* data, size_t n);
    // Holds the request unanswered until its client's kernel time-out, which
    // then gets ETIMEDOUT; the board serves on. Returns PLAT_RESMGR_NOREPLY.
    int holdForTimeout(plat_resmgr_context_t* ctp);
    // The part of a fired fault that ends the request: timeout holds it
    // (holdForTimeout), busy answers EBUSY, nak EIO when it is an address NAK
    // (k < 0) or dataNakEnds. True with the handler's result in *result;
    // false when the model goes on (no fault, or one it applies itself).
    bool faultEnds(plat_resmgr_context_t* ctp, const std::optional<FaultRule>& rule, int* result,
                   bool dataNakEnds = false);
    // n cut to k by a short (or a data NAK at byte k); n otherwise.
    static size_t faultLength(const std::optional<FaultRule>& rule, size_t n);
    // A corrupt fault: byte k of answer XORed with its xor= (default FF).
    static void faultCorrupt(const std::optional<FaultRule>& rule, Bytes& answer);

    // Answers a request held by the model itself (PLAT_RESMGR_NOREPLY) later.
    static void replyLater(int rcvid, long status, const void* data, size_t n);
    // The same for a held devctl: its ret_val and n data bytes.
    static void replyDevctlLater(int rcvid, int ret, const void* data, size_t n);
    // Holds a request the model answers later (replyLater): an unblock of
    // it (the client's kernel time-out) answers ETIMEDOUT and forgets it.
    // Returns PLAT_RESMGR_NOREPLY.
    int holdForLater(plat_resmgr_context_t* ctp) { return holdForTimeout(ctp); }
    // Whether rcvid is still held (not unblocked); removes it.
    bool releaseHeld(int rcvid);

    // Open files and power, for handlers (the lock is held there).
    unsigned opensLocked() const { return m_opens; }
    bool poweredLocked() const { return m_powered; }
    // setPower from a handler: a model whose device loses its power at a
    // request (a cut fault).
    void setPowerLocked(bool on);

    // Whether opens and closes are logged (on by default; the control node's are not).
    void setLogOpens(bool on) { m_logOpens = on; }

    // The attribute of the served path (mode, size for fstat).
    plat_iofunc_attr_t& attr() { return m_attr.base; }

private:
    struct Attr
    {
        plat_iofunc_attr_t base;
        Device* device;
    };
    friend struct DeviceTrampolines;

    std::string m_type;
    std::string m_path;
    Board* m_board = nullptr;
    plat_dispatch_t* m_dpp = nullptr;
    int m_attachId = -1;
    Attr m_attr;
    plat_iofunc_mount_t m_mount;
    plat_iofunc_funcs_t m_ocbFuncs;
    mutable std::mutex m_mu;
    bool m_powered = true;
    bool m_logOpens = true;
    unsigned m_opens = 0;
    std::set<OpenFile*> m_files; // the live opens
    std::set<int> m_held;        // rcvids held for a time-out
};

} // namespace devsim
