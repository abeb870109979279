#ifndef SWDL_COMMON_ZYSWDLBASEDATA_HPP
#define SWDL_COMMON_ZYSWDLBASEDATA_HPP

// A data object: the slave's representative of one piece of update content
// the master announced, a stream object (payload in memory) or a file object
// (payload in a file). Jobs read the payload through it, report progress
// into it and, when they end, their result; it turns both into events for
// the device controller.
//
// Result: an object reports once, when its last job is gone (job count 0),
// with the first non-zero code of its jobs, or 0 when all succeeded. Each
// failing finish writes its error trace and system-log line at once. Jobs
// call finish after decrementJobCount (the job base's destructor).
#include <interfaces/SGSwdl.hpp>

#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

#include <atomic>

class CZySWDLDataHandler;
class CZySWDLModule;
class IZySWDLDataReceiver;

class IZySWDLBaseData
{
public:
    // sourceState values.
    enum
    {
        SOURCE_READY = 0,
        SOURCE_NOT_OPEN = 2, // also: a read of the source failed
        SOURCE_OPEN_FAILED = 3,
        SOURCE_INITIAL = 4,
        SOURCE_WRITE_FAILED = 6
    };

    explicit IZySWDLBaseData(CZySWDLDataHandler* handler);
    virtual ~IZySWDLBaseData();
    IZySWDLBaseData(IZySWDLBaseData const&) = delete;
    IZySWDLBaseData& operator=(IZySWDLBaseData const&) = delete;

    // Copies up to length bytes of the payload to destination, from where
    // the last read ended; 0 at the end.
    virtual tZyUInt32 readData(tZyUInt8* destination, tZyUInt32 length) = 0;
    virtual tZyUInt32 getByteSize() = 0;
    virtual bool isDataAvailable() = 0;
    virtual CZyString getTargetTag() = 0;
    virtual tZyUInt32 getTargetAddress() = 0;
    virtual CZyString getTargetPath() = 0;
    virtual CZyString getPath() = 0;
    virtual CZyString getName() = 0;
    virtual CZyString getFullPath() = 0;
    virtual CZySWDLModule* getModule();
    virtual void setModule(CZySWDLModule* module);
    // Position in the module's object list; 0 when absent.
    virtual tZyUInt32 getIndexInModule();
    virtual tZyUInt32 getObjectID();
    virtual void openRequest() = 0;
    virtual bool readRequest(IZySWDLDataReceiver* receiver, tZyUInt32 length) = 0;
    virtual bool writeRequest(IZySWDLDataReceiver* receiver, tZyUInt8 const* data, tZyUInt32 length) = 0;
    virtual tZyUInt32 getDataSize() = 0;
    virtual bool isReadable() = 0;
    virtual void openFinished(tZyUInt32 size, tZyInt32 handle) = 0;
    virtual void closeFinished() = 0;
    virtual void readFinished(tZyUInt32 readBytes, tZyUInt8* data, tZyInt32 handle) = 0;
    virtual void writeFinished(tZyUInt32 written) = 0;
    // A job's result (see above); may run on any job's thread.
    virtual void finish(tZyUInt16 errorCode) = 0;
    virtual void setProgress(tZyUInt8 percent) = 0;
    virtual char const* getDataHandlerName();
    virtual void addDataToObject(CZyBuffer const& data) = 0;

    // A copy of list replaces the parameters.
    void setParameters(TZyVector<SGSwdl::KeyValue> const& list);
    TZyVector<SGSwdl::KeyValue> const& getParameters() const { return mParameters; }
    // Exact, case-sensitive key comparison; the first match counts.
    bool hasKey(CZyString const& key) const;
    CZyString getValue(CZyString const& key) const;    // empty when absent
    tZyUInt32 getValueHex(CZyString const& key) const; // 0 when empty or unreadable
    tZyInt32 getValueDec(CZyString const& key) const;  // 0 when empty or unreadable
    CZySWDLDataHandler* getDataHandler();
    void setJobCount(tZyUInt8 count);
    tZyUInt8 getJobCount() const;
    void decrementJobCount(); // never below 0
    tZyUInt32 getOwnerField() const { return mSourceState.load(); }
    // For a job whose reads ended (readData gave 0): 0 when the payload came
    // whole, otherwise the job's error code, 0x1203 when the source could not
    // be opened and readFailure when a read of it failed. Traces the source.
    tZyUInt32 sourceFailure(tZyUInt32 readFailure);
    void setSourceState(tZyUInt32 state) { mSourceState.store(state); }
    SGSwdl::DataObjectInfo& getInfo() { return mInfo; }

    // The first object takes start + 1. The first call wins (the
    // configuration sets its node's offset before any object exists).
    static bool setObjectIdStart(tZyUInt32 start);
    // The id the last object took (the start before the first).
    static tZyUInt32 getObjectIdCounter();
    // Ids from the start again, the start not set (a test process).
    static void resetObjectIdsForTest();

    // The payload CRC switch file; its presence at the first construction
    // of an object of a class turns that class's CRC on for the process.
    static char const* const sCrcSwitchFile;

protected:
    // Whether a failed source was opened (its read failed) and what names it.
    virtual bool sourceWasOpened() { return false; }
    virtual CZyString describeSource() { return getName(); }
    // The switch of a class: -1 unknown, 0 off, 1 on; decided once.
    static bool decideCrcSwitch(std::atomic<tZyInt8>& state, char const* className);
    // The trace callback of a class: non-zero creates the switch file, 0
    // removes it, each only when its state differs; returns value.
    static int switchCrcFile(int value, char const* className);
    // finish of both classes: errorText the class's error trace format
    // (code, text, name).
    void finishJob(tZyUInt16 errorCode, char const* errorText);
    void sendProgress(tZyUInt16 errorCode, tZyUInt8 progress, bool finished, bool progressReport);
    // The running payload CRC over bytes read: continued over count bytes, or
    // finalised (inverted) when count is 0.
    static void crcStep(tZyUInt32& crc, tZyUInt8 const* data, tZyUInt32 count);

    CZySWDLModule* mModule;
    CZySWDLDataHandler* mDataHandler;
    tZyUInt32 mObjectId;
    std::atomic<tZyInt8> mJobCount;
    TZyVector<SGSwdl::KeyValue> mParameters;
    std::atomic<tZyUInt32> mSourceState;
    SGSwdl::DataObjectInfo mInfo;

private:
    std::atomic<tZyUInt16> mFirstError;
    std::atomic<bool> mReported;
};

#endif
