#ifndef SWDLJOBS_GSWDLIPCWORKER_HPP
#define SWDLJOBS_GSWDLIPCWORKER_HPP

// The reading side of the I/O controller's channel "PGSWDLChannel": the
// thread "SwdlIpcWorkerThread" opens it, announces the receiver (00 41),
// posts every frame read to the service thread as a notification and, when
// a written request gets no answer for more than 30 reads of 2 s, posts the
// time-out frame 04 66 66 66 66. One worker serves every I/O-controller job
// of the process; the first job starts it, the last one destroyed joins it.
#include <runtime/ZyTypedEvent.hpp>
#include <runtime/ZyWorkerThread.hpp>

#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <atomic>

class CZyThread;

// One frame of 256 bytes, zero-filled behind the bytes read.
class CGSwdlIpcWorkerNotificationEvent : public TZyTypedEvent<CGSwdlIpcWorkerNotificationEvent>
{
public:
    enum
    {
        FRAME_SIZE = 256
    };
    CGSwdlIpcWorkerNotificationEvent(tZyUInt8 const* bytes, tZyUInt32 length);
    tZyUInt8 const* getFrame() const { return mFrame; }
    // The bytes read (at most FRAME_SIZE).
    tZyUInt32 getLength() const { return mLength; }
    static CZyClassID const sClassID;

private:
    tZyUInt8 mFrame[FRAME_SIZE];
    tZyUInt32 mLength;
};

class CGSwdlIpcWorker : public CZyWorkerThread
{
public:
    // The empty reads in a row, while a request is pending, that are still
    // no time-out.
    enum
    {
        EMPTY_READ_LIMIT = 30,
        READ_TIMEOUT_MS = 2000,
        READ_SLICE_MS = 100
    };

    // channel: not owned, closed by the destructor.
    CGSwdlIpcWorker(CZyIODevice* channel, char const* path, unsigned short serviceContext);
    ~CGSwdlIpcWorker() override;
    int execute() override;

    // The thread's entry: argument is an SStart.
    struct SStart
    {
        CZyIODevice* channel;
        char const* path;
        unsigned short serviceContext;
    };
    static void threadEntry(void* argument, CZyThread& thread);

    static CZyString const sChannelName;
    // Set once the worker opened the channel, cleared before it closes it:
    // the writers test this, not the device, which the worker changes.
    static std::atomic<bool> sChannelOpen;

private:
    void post(tZyUInt8 const* bytes, tZyUInt32 length);

    CZyIODevice* mChannel;
    CZyString mName;
    CZyString mPath;
    unsigned short mServiceContext;
    tZyUInt8 mBuffer[CGSwdlIpcWorkerNotificationEvent::FRAME_SIZE];
    tZyInt32 mEmptyReads;
    tZyInt32 mEmptyReadLimit;
};

#endif
