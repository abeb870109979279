#ifndef NAMEREGISTRY_MESSAGECONTEXT_HPP
#define NAMEREGISTRY_MESSAGECONTEXT_HPP

// One request as the command dispatcher sees it, whatever transport it came
// by: read the request, append or write the answer, finish it, or defer it
// into a job that answers later.
#include <cstdint>
#include <memory>

class ConnectionInfo;
struct Job;

class MessageContext
{
public:
    enum State
    {
        FRESH = 0,
        READ = 1,
        ANSWERED = 2,
        DEFERRED = 3
    };

    explicit MessageContext(std::shared_ptr<ConnectionInfo> connection);
    virtual ~MessageContext();

    // Ends the request with a result code and the appended data, if any.
    virtual void finish(std::int32_t resultCode, bool force = false) = 0;
    // Ends the request with a result code and one block of data at offset 0.
    virtual void reply(std::int32_t resultCode, const void* data, int length) = 0;
    // Copies at most max bytes of request data; returns the count (or a
    // value <= 0 when there is none / on error).
    virtual int readRequest(void* buffer, int max) = 0;
    // Reads length bytes from readPos on; returns the count read.
    virtual int readMore(void* buffer, int length) = 0;
    virtual void appendReply(const void* data, int length) = 0;
    // Answers a finished job to the waiting requester; state must be 3.
    virtual void replyJob(Job& job) = 0;
    // A copy that a job keeps to answer later.
    virtual MessageContext* clone() const = 0;
    // True when replyJob hands the job on to another thread, which then
    // destroys it; otherwise the caller destroys it after replyJob.
    virtual bool takesJob() const { return false; }

    ConnectionInfo& connection() { return *mConnection; }
    const std::shared_ptr<ConnectionInfo>& sharedConnection() const { return mConnection; }

    int state() const { return mState; }
    void setDeferred() { mState = DEFERRED; }
    void setReadPos(int pos) { mReadPos = pos; }
    int readPos() const { return mReadPos; }
    int appended() const { return mAppended; }

protected:
    bool checkState(int expected, unsigned line) const;

    int mState = FRESH;
    int mReadPos = -1;
    int mAppended = 0;
    std::shared_ptr<ConnectionInfo> mConnection;
};

// The client side of a resource-manager message: reads from and writes to
// the client's buffers and replies by receive id. Split out so the context
// logic runs the same against the platform and against a test double.
class ResMgrPort
{
public:
    virtual ~ResMgrPort();
    virtual long msgRead(int rcvid, void* buffer, std::size_t bytes, std::size_t offset) = 0;
    virtual long msgWrite(int rcvid, const void* data, std::size_t bytes, std::size_t offset) = 0;
    // Completes a message: status and the given parts (the devctl reply
    // header and data).
    virtual int msgReply(int rcvid, long status, const void* header, std::size_t headerBytes, const void* data,
                         std::size_t dataBytes) = 0;
    virtual int msgError(int rcvid, int error) = 0;
};

// The devctl message in the receive buffer: a 16-byte header, then data.
class ResMgrMessageContext : public MessageContext
{
public:
    static const int kHeaderBytes = 16;

    struct Info
    {
        std::uint32_t nd = 0;
        std::int32_t pid = 0;
        std::int32_t tid = 0;
        std::int32_t coid = 0;
        std::int32_t msglen = 0;    // bytes in the receive buffer
        std::int32_t srcmsglen = 0; // bytes the client sent
    };

    ResMgrMessageContext(std::shared_ptr<ConnectionInfo> connection, ResMgrPort& port, int rcvid,
                         const std::uint8_t* msg, const Info& info);

    void finish(std::int32_t resultCode, bool force = false) override;
    void reply(std::int32_t resultCode, const void* data, int length) override;
    int readRequest(void* buffer, int max) override;
    int readMore(void* buffer, int length) override;
    void appendReply(const void* data, int length) override;
    void replyJob(Job& job) override;
    MessageContext* clone() const override;

    // The status with which the devctl completes: 0, or EINVAL after
    // FNDBadArgument.
    int devctlStatus() const { return mDevctlStatus; }
    // The reply header as last written: ret_val and nbytes.
    std::int32_t retVal() const { return mRetVal; }
    std::int32_t nbytes() const { return mNbytes; }
    int rcvid() const { return mRcvid; }

private:
    void writeHeader(std::int32_t retVal, std::int32_t nbytes);

    ResMgrPort* mPort;
    int mRcvid;
    const std::uint8_t* mMsg; // null in a copy: the receive buffer is gone
    Info mInfo;
    int mDevctlStatus = 0;
    std::int32_t mRetVal = 0;
    std::int32_t mNbytes = 0;
};

#endif
