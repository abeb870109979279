/*
 * Models a debug command as an int(int) function plus named, typed parameters and return values
 * that attach themselves to its definition by reference. The manager keeps the definitions in one
 * list and runs a command by its index, passing a token and the serialized arguments on to its
 * call context. Arguments and results are organised in rows, so one call can carry several values
 * for the same parameter. Parameters and definitions cannot be copied, as other objects refer to
 * them by address.
 */
#ifndef TAPCLIENT_ZYTRACECALLBACKDEF_HPP
#define TAPCLIENT_ZYTRACECALLBACKDEF_HPP

// Remotely callable debug commands: declarations with typed parameters and
// return values, the manager that numbers them and the call context.
#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyMutex.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <mutex>

class CZyTraceCallbackDef;

namespace ZyTraceCallbackType
{
// Numbering starts at 1, so a zero type byte matches none of these.
constexpr unsigned char INTEGER = 1;
constexpr unsigned char STRING = 2;
constexpr unsigned char ARRAY = 3;
} // namespace ZyTraceCallbackType

class CZyTraceCallbackParam
{
public:
    struct SZyRowOffset
    {
        tZyUInt16 row;
        tZyUInt32 offset;
        // Sixteen bits, like the length that getParamData and getArray hand out, so one value has
        // at most 65535 bytes.
        tZyUInt16 length;
    };

    CZyTraceCallbackParam(CZyTraceCallbackDef& def, const char* name, unsigned char type);
    ~CZyTraceCallbackParam();
    CZyTraceCallbackParam(const CZyTraceCallbackParam&) = delete;
    CZyTraceCallbackParam& operator=(const CZyTraceCallbackParam&) = delete;

    bool read(const IZyIStream& data, unsigned short row);
    bool getParamData(unsigned short row, const unsigned char*& data, unsigned short& length) const;
    bool getInt(unsigned short row, int& out) const;
    bool getString(unsigned short row, CZyString& out) const;
    // Hands out an address instead of filling a buffer of the caller; use the bytes before the
    // parameter is read again or reset.
    bool getArray(unsigned short row, const unsigned char*& data, unsigned short& length) const;
    bool getByteStream(unsigned short row, CZyByteStream& out) const;
    void reset();

    const char* getName() const { return mName; }
    unsigned char getType() const { return mType; }

private:
    CZyByteStream* mValues;
    TZyVector<SZyRowOffset> mRows;
    const char* mName;
    unsigned char mType;
};

// Unlike a parameter, this stores no values, just the name pointer and type; results are handed to
// the definition's return methods, which take this object to say which column they belong to.
class CZyTraceCallbackRetVal
{
public:
    CZyTraceCallbackRetVal(CZyTraceCallbackDef& def, const char* name, unsigned char type);
    const char* getName() const { return mName; }
    unsigned char getType() const { return mType; }

private:
    const char* mName;
    unsigned char mType;
};

class CZyTraceCallbackDef
{
public:
    // Every command has this one signature; the function gets its real arguments through the
    // definition's getters, not through the int.
    typedef int (*tFunction)(int);

    CZyTraceCallbackDef(tFunction function, const char* name, const char* description);
    CZyTraceCallbackDef(tFunction function, const char* name, const char* description, bool addressForm);
    ~CZyTraceCallbackDef();
    CZyTraceCallbackDef(const CZyTraceCallbackDef&) = delete;
    CZyTraceCallbackDef& operator=(const CZyTraceCallbackDef&) = delete;

    void addParameter(CZyTraceCallbackParam& param);
    void addReturnValue(CZyTraceCallbackRetVal& retval);
    // The vectors may be null, which counts as zero entries, so a loop up to the count is fine for
    // a command without parameters.
    unsigned getParamCount() const { return mParams != nullptr ? static_cast<unsigned>(mParams->size()) : 0; }
    unsigned getRetValCount() const { return mRetVals != nullptr ? static_cast<unsigned>(mRetVals->size()) : 0; }
    CZyTraceCallbackParam* getParam(unsigned i) const;
    CZyTraceCallbackRetVal* getRetVal(unsigned i) const;

    // The getters and return methods below take no row, so the rows they work on are chosen
    // beforehand with these two setters.
    void setReturnRow(unsigned short row) { mReturnRow = row; }
    void setCurrentRow(unsigned short row) { mCurrentRow = row; }
    short getRowsReceived() const { return mRowsReceived; }

    bool getInt(const CZyTraceCallbackParam& param, int& out) const;
    bool getString(const CZyTraceCallbackParam& param, CZyString& out) const;
    bool getArray(const CZyTraceCallbackParam& param, const unsigned char*& data, unsigned short& length) const;
    bool getByteStream(const CZyTraceCallbackParam& param, CZyByteStream& out) const;

    void returnArray(const CZyTraceCallbackRetVal& retval, const unsigned char* data, unsigned short length);
    void returnInt(const CZyTraceCallbackRetVal& retval, int value);
    void returnByteStream(const CZyTraceCallbackRetVal& retval, const CZyByteStream& data);
    void returnString(const CZyTraceCallbackRetVal& retval, const CZyString& text);

    void readParamData(const IZyIStream& data);
    void replyParameters(unsigned short index);
    void replyReturnValues(unsigned short index);

    tFunction getFunction() const { return mFunction; }
    const char* getName() const { return mName; }
    const char* getDescription() const { return mDescription; }
    bool isAddressForm() const { return mAddressForm != 0; }

private:
    friend class CZyTraceCallbackManager;
    // An empty private type that sets the next constructor apart from the public ones; it can be
    // called just by this class and its friend, the manager, and needs no name or description.
    struct SDummyTag
    {
    };
    CZyTraceCallbackDef(SDummyTag, tFunction function);

    tFunction mFunction;
    const char* mName;
    const char* mDescription;
    TZyPtrVector<CZyTraceCallbackParam>* mParams;
    TZyPtrVector<CZyTraceCallbackRetVal>* mRetVals;
    tZyUInt16 mCurrentRow;
    tZyUInt16 mReturnRow;
    tZyInt16 mRowsReceived;
    tZyInt16 mAddressForm;
};

class CZyTraceCallbackContext
{
public:
    // The token is static and therefore one for the whole process, whichever context sets it: an
    // init during a running call would replace that call's token. Zero is the value left after
    // cleanup.
    void init(unsigned short token) { sCurrentACT = token; }
    void cleanup() { sCurrentACT = 0; }
    int execute(CZyTraceCallbackDef& def, const IZyIStream& data);

    static volatile tZyUInt16 sCurrentACT;

private:
    CZyMutex mMutex;
};

class CZyTraceCallbackManager
{
public:
    static CZyTraceCallbackManager* getInstance();
    void add(CZyTraceCallbackDef& def);
    void remove(CZyTraceCallbackDef& def);
    unsigned getNumberOfCallbacks() const;
    // The count and this lookup are separate calls, so the list may change between them, and the
    // returned pointer is good only as long as the definition itself exists.
    CZyTraceCallbackDef* getCallbackDef(unsigned index) const;
    int executeCallback(unsigned short token, unsigned short index, const CZyByteStream& data);

    static CZyTraceCallbackManager* spInstance;

private:
    CZyTraceCallbackManager();
    // Libraries loaded later add their callbacks while the trace thread
    // lists them.
    mutable std::mutex mDefsLock;
    // Holds pointers to definitions that were passed in by reference, so a definition must stay at
    // its address until it is removed.
    TZyPtrVector<CZyTraceCallbackDef> mDefs;
    CZyTraceCallbackContext mContext;
};

// C linkage keeps these names unmangled. The four int(int) functions have the shape of tFunction
// and can thus serve as commands themselves.
extern "C"
{
    void* createCallbackDef(int (*function)(int), const char* name, const char* description);
    void* createCallbackDefEx(int (*function)(int), const char* name, const char* description);
    int CZyTraceHelper_loadPersistent(int);
    int CZyTraceHelper_storePersistent(int);
    int CZyTraceHelper_killPersistent(int);
    int ZyDebug_dumpVectorRamWatch(int);
}

namespace ZyDebug
{
void dumpVectorRamWatch();
void linkerDoNotRemoveMarlockTraceClientCallbacks();
extern unsigned char executeMarlockTraceClientCallbacks;
} // namespace ZyDebug

#endif
