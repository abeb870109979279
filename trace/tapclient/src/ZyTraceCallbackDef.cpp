#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceMessageData.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyRamWatch.hpp>

#include <cstring>

CZyTraceCallbackManager* CZyTraceCallbackManager::spInstance = nullptr;
volatile tZyUInt16 CZyTraceCallbackContext::sCurrentACT = 0;
unsigned char ZyDebug::executeMarlockTraceClientCallbacks = 0;

CZyTraceScopeDef gsTraceServerScopeDef_RamWatch_Trace_ZyDebug_dumpVectorRamWatch("RamWatch_Trace_ZyDebug",
                                                                                 "dumpVectorRamWatch");

namespace
{
int dummyFunction(int)
{
    return 0;
}

} // namespace

// --- parameters --------------------------------------------------------------

CZyTraceCallbackParam::CZyTraceCallbackParam(CZyTraceCallbackDef& def, const char* name, unsigned char type)
    : mValues(nullptr), mName(name), mType(type)
{
    def.addParameter(*this);
}

CZyTraceCallbackParam::~CZyTraceCallbackParam()
{
    delete mValues;
}

void CZyTraceCallbackParam::reset()
{
    mRows.clear();
    if (mValues != nullptr)
    {
        mValues->clear();
    }
}

bool CZyTraceCallbackParam::read(const IZyIStream& data, unsigned short row)
{
    if (mValues == nullptr)
    {
        mValues = new CZyByteStream();
    }
    const tZyUInt32 offset = mValues->getLength();
    unsigned length = 0;
    if (mType == ZyTraceCallbackType::INTEGER)
    {
        length = mValues->readFromIStream(data, 4);
    }
    else if (mType == ZyTraceCallbackType::STRING || mType == ZyTraceCallbackType::ARRAY)
    {
        tZyUInt16 n = 0;
        if (data.read(&n, 2) != 2)
        {
            return false;
        }
        length = mValues->readFromIStream(data, n);
    }
    SZyRowOffset entry = {row, offset, static_cast<tZyUInt16>(length)};
    mRows.push_back(entry);
    return true;
}

bool CZyTraceCallbackParam::getParamData(unsigned short row, const unsigned char*& data, unsigned short& length) const
{
    for (std::size_t i = 0; i < mRows.size(); ++i)
    {
        if (mRows[i].row == row && mValues != nullptr)
        {
            data = mValues->getData() + mRows[i].offset;
            length = mRows[i].length;
            return true;
        }
    }
    return false;
}

bool CZyTraceCallbackParam::getInt(unsigned short row, int& out) const
{
    const unsigned char* data = nullptr;
    unsigned short length = 0;
    if (!ZY_ASSERT_MSG(mType == ZyTraceCallbackType::INTEGER, "parameter is not an integer") ||
        !getParamData(row, data, length) || length < 4)
    {
        return false;
    }
    memcpy(&out, data, 4);
    return true;
}

bool CZyTraceCallbackParam::getString(unsigned short row, CZyString& out) const
{
    const unsigned char* data = nullptr;
    unsigned short length = 0;
    if (!ZY_ASSERT_MSG(mType == ZyTraceCallbackType::STRING, "parameter is not a string") ||
        !getParamData(row, data, length))
    {
        return false;
    }
    const void* nul = memchr(data, 0, length);
    const unsigned n = nul != nullptr ? static_cast<unsigned>(static_cast<const unsigned char*>(nul) - data) : length;
    out = CZyString(reinterpret_cast<const char*>(data), n);
    return true;
}

bool CZyTraceCallbackParam::getArray(unsigned short row, const unsigned char*& data, unsigned short& length) const
{
    if (!ZY_ASSERT_MSG(mType == ZyTraceCallbackType::ARRAY, "parameter is not an array"))
    {
        return false;
    }
    return getParamData(row, data, length);
}

bool CZyTraceCallbackParam::getByteStream(unsigned short row, CZyByteStream& out) const
{
    const unsigned char* data = nullptr;
    unsigned short length = 0;
    if (!getArray(row, data, length))
    {
        return false;
    }
    out.write(data, length);
    return true;
}

CZyTraceCallbackRetVal::CZyTraceCallbackRetVal(CZyTraceCallbackDef& def, const char* name, unsigned char type)
    : mName(name), mType(type)
{
    def.addReturnValue(*this);
}

// --- definitions -------------------------------------------------------------

CZyTraceCallbackDef::CZyTraceCallbackDef(tFunction function, const char* name, const char* description)
    : CZyTraceCallbackDef(function, name, description, false)
{
}

CZyTraceCallbackDef::CZyTraceCallbackDef(tFunction function, const char* name, const char* description,
                                         bool addressForm)
    : mFunction(function), mName(name), mDescription(description), mParams(nullptr), mRetVals(nullptr), mCurrentRow(0),
      mReturnRow(0), mRowsReceived(0), mAddressForm(addressForm ? 1 : 0)
{
    CZyTraceCallbackManager::getInstance()->add(*this);
}

CZyTraceCallbackDef::CZyTraceCallbackDef(SDummyTag, tFunction function)
    : mFunction(function), mName("dummy"), mDescription("dummy"), mParams(nullptr), mRetVals(nullptr), mCurrentRow(0),
      mReturnRow(0), mRowsReceived(0), mAddressForm(0)
{
}

CZyTraceCallbackDef::~CZyTraceCallbackDef()
{
    if (CZyTraceCallbackManager::spInstance != nullptr)
    {
        CZyTraceCallbackManager::spInstance->remove(*this);
    }
    delete mParams;
    delete mRetVals;
}

void CZyTraceCallbackDef::addParameter(CZyTraceCallbackParam& param)
{
    if (mParams == nullptr)
    {
        mParams = new TZyPtrVector<CZyTraceCallbackParam>();
    }
    mParams->push_back(&param);
}

void CZyTraceCallbackDef::addReturnValue(CZyTraceCallbackRetVal& retval)
{
    if (mRetVals == nullptr)
    {
        mRetVals = new TZyPtrVector<CZyTraceCallbackRetVal>();
    }
    mRetVals->push_back(&retval);
}

CZyTraceCallbackParam* CZyTraceCallbackDef::getParam(unsigned i) const
{
    return i < getParamCount() ? (*mParams)[i] : nullptr;
}

CZyTraceCallbackRetVal* CZyTraceCallbackDef::getRetVal(unsigned i) const
{
    return i < getRetValCount() ? (*mRetVals)[i] : nullptr;
}

bool CZyTraceCallbackDef::getInt(const CZyTraceCallbackParam& param, int& out) const
{
    out = 0;
    return param.getInt(mCurrentRow, out);
}

bool CZyTraceCallbackDef::getString(const CZyTraceCallbackParam& param, CZyString& out) const
{
    out = CZyString();
    return param.getString(mCurrentRow, out);
}

bool CZyTraceCallbackDef::getArray(const CZyTraceCallbackParam& param, const unsigned char*& data,
                                   unsigned short& length) const
{
    data = nullptr;
    length = 0;
    return param.getArray(mCurrentRow, data, length);
}

bool CZyTraceCallbackDef::getByteStream(const CZyTraceCallbackParam& param, CZyByteStream& out) const
{
    out.clear();
    return param.getByteStream(mCurrentRow, out);
}

void CZyTraceCallbackDef::returnArray(const CZyTraceCallbackRetVal& retval, const unsigned char* data,
                                      unsigned short length)
{
    if (data == nullptr || mRetVals == nullptr)
    {
        return;
    }
    const int position = mRetVals->find(const_cast<CZyTraceCallbackRetVal*>(&retval));
    if (position < 0)
    {
        return;
    }
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper == nullptr)
    {
        return;
    }
    const unsigned n = length < 400 ? length : 400;
    CZyTraceMessageData msg(ZyTraceRecord::CALLBACK_RETVAL, static_cast<unsigned char>(position), 0);
    msg.writeUInt16(mReturnRow);
    msg.writeUInt16(CZyTraceCallbackContext::sCurrentACT);
    msg.doWrite(data, n);
    msg.finish();
    helper->sendTraceMessage(msg);
}

void CZyTraceCallbackDef::returnInt(const CZyTraceCallbackRetVal& retval, int value)
{
    unsigned char bytes[4];
    memcpy(bytes, &value, 4);
    returnArray(retval, bytes, 4);
}

void CZyTraceCallbackDef::returnByteStream(const CZyTraceCallbackRetVal& retval, const CZyByteStream& data)
{
    returnArray(retval, data.getData(),
                static_cast<unsigned short>(data.getLength() > 0xFFFF ? 0xFFFF : data.getLength()));
}

void CZyTraceCallbackDef::returnString(const CZyTraceCallbackRetVal& retval, const CZyString& text)
{
    CZyString value(text);
    if (value.getLength() > 252)
    {
        value = text.getLeft(252);
        CZyTraceHelper* helper = CZyTraceHelper::spThis;
        if (helper != nullptr)
        {
            helper->sendLogMessage(ZyTraceLevel::WARNING, 0, "Callback string retval truncated");
        }
    }
    returnArray(retval, reinterpret_cast<const unsigned char*>(value.getBuffer()),
                static_cast<unsigned short>(value.getByteLength() + 1));
}

void CZyTraceCallbackDef::readParamData(const IZyIStream& data)
{
    const unsigned count = getParamCount();
    for (unsigned i = 0; i < count; ++i)
    {
        (*mParams)[i]->reset();
    }
    mRowsReceived = 0;
    for (;;)
    {
        unsigned char position = 0;
        if (data.read(&position, 1) != 1)
        {
            break;
        }
        if (position >= count)
        {
            continue;
        }
        unsigned short row = 0;
        if (data.read(&row, 2) != 2)
        {
            break;
        }
        if (!(*mParams)[position]->read(data, row))
        {
            break;
        }
        mRowsReceived = static_cast<tZyInt16>(row + 1);
    }
}

void CZyTraceCallbackDef::replyParameters(unsigned short index)
{
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper == nullptr)
    {
        return;
    }
    const unsigned count = getParamCount();
    if (count == 0)
    {
        CZyTraceMessageData msg(ZyTraceRecord::PARAM_DECL, ZyTraceCallbackType::INTEGER, 0);
        msg.writeUInt32(helper->getProcessId());
        msg.writeUInt16(index);
        msg.writeString("Generated default parameter", 40, 0);
        msg.finish();
        helper->sendTraceMessage(msg);
        return;
    }
    for (unsigned i = 0; i < count; ++i)
    {
        CZyTraceCallbackParam* p = (*mParams)[i];
        CZyTraceMessageData msg(ZyTraceRecord::PARAM_DECL, p->getType(), 0);
        msg.writeUInt32(helper->getProcessId());
        msg.writeUInt16(index);
        msg.writeString(p->getName() != nullptr ? p->getName() : "", 40, 0);
        msg.finish();
        helper->sendTraceMessage(msg);
    }
}

void CZyTraceCallbackDef::replyReturnValues(unsigned short index)
{
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper == nullptr)
    {
        return;
    }
    for (unsigned i = 0; i < getRetValCount(); ++i)
    {
        CZyTraceCallbackRetVal* r = (*mRetVals)[i];
        CZyTraceMessageData msg(ZyTraceRecord::RETVAL_DECL, r->getType(), 0);
        msg.writeUInt32(helper->getProcessId());
        msg.writeUInt16(index);
        msg.writeString(r->getName() != nullptr ? r->getName() : "", 40, 0);
        msg.finish();
        helper->sendTraceMessage(msg);
    }
}

// --- context and manager -----------------------------------------------------

int CZyTraceCallbackContext::execute(CZyTraceCallbackDef& def, const IZyIStream& data)
{
    TZyAutoLock<CZyMutex> lock(mMutex);
    if (def.getFunction() == nullptr)
    {
        return 0;
    }
    int argument = 0;
    data.read(&argument, 4);
    if (def.getParamCount() > 0)
    {
        def.readParamData(data);
    }
    else if (data.getReadableBytes() > 0 && data.getReadableBytes() != IZyIStream::sUnknownLength)
    {
        // A default parameter element: position and row, then its i32.
        data.readSkip(3);
        data.read(&argument, 4);
    }
    return def.getFunction()(argument);
}

CZyTraceCallbackManager::CZyTraceCallbackManager() : mDefs(100) {}

CZyTraceCallbackManager* CZyTraceCallbackManager::getInstance()
{
    if (spInstance == nullptr)
    {
        spInstance = new CZyTraceCallbackManager();
    }
    return spInstance;
}

void CZyTraceCallbackManager::add(CZyTraceCallbackDef& def)
{
    std::lock_guard<std::mutex> guard(mDefsLock);
    mDefs.push_back(&def);
}

void CZyTraceCallbackManager::remove(CZyTraceCallbackDef& def)
{
    std::lock_guard<std::mutex> guard(mDefsLock);
    mDefs.remove(&def);
}

unsigned CZyTraceCallbackManager::getNumberOfCallbacks() const
{
    std::lock_guard<std::mutex> guard(mDefsLock);
    return static_cast<unsigned>(mDefs.size());
}

CZyTraceCallbackDef* CZyTraceCallbackManager::getCallbackDef(unsigned index) const
{
    {
        std::lock_guard<std::mutex> guard(mDefsLock);
        if (index < mDefs.size())
        {
            return mDefs[index];
        }
    }
    static CZyTraceCallbackDef dummy(CZyTraceCallbackDef::SDummyTag(), dummyFunction);
    return &dummy;
}

int CZyTraceCallbackManager::executeCallback(unsigned short token, unsigned short index, const CZyByteStream& data)
{
    CZyTraceCallbackDef* def = getCallbackDef(index);
    mContext.init(token);
    const int result = mContext.execute(*def, data);
    mContext.cleanup();
    return result;
}

// --- C functions and built-in commands ---------------------------------------

extern "C" void* createCallbackDef(int (*function)(int), const char* name, const char* description)
{
    return new CZyTraceCallbackDef(function, name, description, false);
}

extern "C" void* createCallbackDefEx(int (*function)(int), const char* name, const char* description)
{
    return new CZyTraceCallbackDef(function, name, description, true);
}

extern "C" int CZyTraceHelper_loadPersistent(int)
{
    if (CZyTraceHelper* helper = CZyTraceHelper::spThis)
    {
        helper->loadPersistent();
    }
    return 0;
}

extern "C" int CZyTraceHelper_storePersistent(int)
{
    if (CZyTraceHelper* helper = CZyTraceHelper::spThis)
    {
        helper->storePersistent();
    }
    return 0;
}

extern "C" int CZyTraceHelper_killPersistent(int)
{
    if (CZyTraceHelper* helper = CZyTraceHelper::spThis)
    {
        helper->killPersistent();
    }
    return 0;
}

extern "C" int ZyDebug_dumpVectorRamWatch(int)
{
    ZyDebug::dumpVectorRamWatch();
    return 0;
}

namespace
{
CZyTraceCallbackDef gsLoadPersistent(CZyTraceHelper_loadPersistent, "CZyTraceHelper_loadPersistent",
                                     "load trace settings from persistence");
CZyTraceCallbackDef gsStorePersistent(CZyTraceHelper_storePersistent, "CZyTraceHelper_storePersistent",
                                      "save trace settings to persistence");
CZyTraceCallbackDef gsKillPersistent(CZyTraceHelper_killPersistent, "CZyTraceHelper_killPersistent",
                                     "kill persistent trace settings");
CZyTraceCallbackDef gsDumpRamWatch(ZyDebug_dumpVectorRamWatch, "ZyDebug_dumpVectorRamWatch", "dump vetor ramwatch");
} // namespace

void ZyDebug::dumpVectorRamWatch()
{
    static CZyRamwatcher::sElement elements[256];
    std::uint32_t count = 256;
    CZyRamwatcher::dumpWatches(elements, count);
    CZyTraceScope scope(gsTraceServerScopeDef_RamWatch_Trace_ZyDebug_dumpVectorRamWatch);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        scope.sendFormattedMessage("RamWatch[%d]: C: %d S: %d I: %d ES: %d", static_cast<int>(i),
                                   static_cast<int>(elements[i].capacity), static_cast<int>(elements[i].size),
                                   static_cast<int>(elements[i].instances), static_cast<int>(elements[i].elementSize));
    }
}

void ZyDebug::linkerDoNotRemoveMarlockTraceClientCallbacks()
{
    if (executeMarlockTraceClientCallbacks != 0)
    {
        dumpVectorRamWatch();
    }
}
