#ifndef SWDL_MODULES_HEADERMODULE_HPP
#define SWDL_MODULES_HEADERMODULE_HPP

// One module of a download: its description (the key/value text of its
// module header container) and the data objects made of its data
// containers, each waiting for, or on its way to, the slave of its core.
#include <interfaces/SGSwdl.hpp>

#include <corekit/ZyList.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

struct SModuleDataObject
{
    enum EState
    {
        READY = 1,      // complete, waiting to be sent
        WRITING = 2,    // a file object whose temporary file is being written
        COLLECTING = 3, // a stream object collecting further stream containers
        SENT = 4,       // sent, the slave's creation answer is awaited
        CREATED = 5     // the slave has created it
    };
    enum ESendMode
    {
        SEND_CREATE_AND_ACTIVATE = 0,
        SEND_CREATE = 1,
        SEND_ACTIVATE = 2
    };
    enum EStorage
    {
        STORAGE_FILE = 1,  // the data lies in a temporary file
        STORAGE_STREAM = 2 // the data lies in dataObject.data
    };

    SModuleDataObject() : objectId(-1), state(READY), sendMode(SEND_CREATE_AND_ACTIVATE), storage(STORAGE_STREAM) {}

    tZyInt32 objectId; // the slave's id, -1 until its creation answer
    tZyUInt32 state;
    tZyUInt32 sendMode;
    tZyUInt32 storage;
    // What is sent; parameters holds what the object has of its own (a
    // stream object's "Address"), the module's description is added at
    // sending.
    SGSwdl::DataObject dataObject;
    SGSwdl::DataObjectInfo info; // the slave's creation answer
};

class CHeaderModule
{
public:
    enum ESelectiveState
    {
        SELECTIVE_NONE = 0,
        SELECTIVE_AWAITING = 1,
        SELECTIVE_UPDATE = 2,
        SELECTIVE_IGNORE = 3,
        SELECTIVE_CRITICAL = 4
    };

    explicit CHeaderModule(tZyUInt16 moduleId);
    virtual ~CHeaderModule();
    CHeaderModule(CHeaderModule const&) = delete;
    CHeaderModule& operator=(CHeaderModule const&) = delete;

    // The module description: pairs of key, "=", value and ";". A key
    // without "=" (or a "=" as the last byte) ends the text with one pair
    // of empty key and value.
    static void parseDescription(tZyUInt8 const* text, tZyUInt32 length, TZyVector<SGSwdl::KeyValue>& pairs);
    // The first pair of key is overwritten, or one appended.
    static void setValueIn(TZyVector<SGSwdl::KeyValue>& pairs, CZyString const& key, CZyString const& value);

    // The first pair's value; empty when there is none.
    CZyString getValue(CZyString const& key) const;
    // "%X" of the value; 0 when missing or not a number.
    tZyUInt32 getValueHex(CZyString const& key) const;
    bool isAvailableKey(CZyString const& key) const;
    void setValue(CZyString const& key, CZyString const& value);
    // Lower-case hexadecimal without prefix.
    void setValueHex(CZyString const& key, tZyUInt32 value);
    void setParameters(TZyVector<SGSwdl::KeyValue> const& parameters) { mParameters = parameters; }
    TZyVector<SGSwdl::KeyValue> const& getParameters() const { return mParameters; }

    // True when "ExecutionCondition" equals condition or is empty (or missing).
    bool matchesExecutionCondition(CZyString const& condition) const;

    TZyList<SModuleDataObject>& getDataObjects() { return mDataObjects; }
    TZyList<SModuleDataObject> const& getDataObjects() const { return mDataObjects; }

    tZyUInt16 getModuleId() const { return mModuleId; }
    tZyUInt16 getBlocksNeeded() const { return mBlocksNeeded; }
    void setBlocksNeeded(tZyUInt16 n) { mBlocksNeeded = n; }
    tZyUInt16 getLastBlock() const { return mLastBlock; }
    void setLastBlock(tZyUInt16 n) { mLastBlock = n; }
    tZyUInt32 getStreamOffset() const { return mStreamOffset; }
    void setStreamOffset(tZyUInt32 n) { mStreamOffset = n; }
    tZyUInt32 getBytesReceived() const { return mBytesReceived; }
    void setBytesReceived(tZyUInt32 n) { mBytesReceived = n; }
    tZyUInt32 getSelectiveState() const { return mSelectiveState; }
    void setSelectiveState(tZyUInt32 state) { mSelectiveState = state; }
    bool getSkip() const { return mSkip != 0; }
    void setSkip(bool skip) { mSkip = skip ? 1 : 0; }
    bool isComplete() const { return mLastBlock == mBlocksNeeded; }

    // The module's file got a name of the master's own (a temporary name):
    // the file is deleted when the module list is cleared.
    bool hasTemporaryName() const { return mTemporaryName; }
    void setTemporaryName(bool temporary) { mTemporaryName = temporary; }
    // Bytes a collecting object holds; its data buffer grows ahead of them.
    tZyUInt32 getCollected() const { return mCollected; }
    void setCollected(tZyUInt32 n) { mCollected = n; }
    // Bytes of file data taken, and the most its file may take.
    tZyUInt64 getFileBytes() const { return mFileBytes; }
    void setFileBytes(tZyUInt64 n) { mFileBytes = n; }
    tZyUInt64 getFileLimit() const { return mFileLimit; }
    void setFileLimit(tZyUInt64 n) { mFileLimit = n; }

private:
    TZyList<SModuleDataObject> mDataObjects;
    tZyUInt8 mSkip;
    tZyUInt16 mModuleId;
    tZyUInt16 mBlocksNeeded;
    TZyVector<SGSwdl::KeyValue> mParameters;
    tZyUInt16 mLastBlock;
    tZyUInt32 mStreamOffset;
    tZyUInt32 mBytesReceived;
    tZyUInt32 mSelectiveState;
    bool mTemporaryName;
    tZyUInt32 mCollected;
    tZyUInt64 mFileBytes;
    tZyUInt64 mFileLimit;
};

#endif
