/*
 * Ties a process to a trace server: it registers the process, loads and stores scope settings,
 * sends records over a channel, spreads trace texts over four outputs and carries out the server's
 * commands. A text runs from sendTraceMsg through a handler table indexed by the scope's media
 * bits; the trace client handler is static and finds the object again through spThis. Texts refer
 * to scopes by index, so a scope's own record goes out ahead of its first text, tracked by a sent
 * flag. Channel and persistence start out null, and work that needs them is skipped or reported as
 * failed until they are set. Stored settings are keyed by process name, so the name has to be set
 * before they are loaded.
 */
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceCallbackDef.hpp>
#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTraceCommand.hpp>
#include <tapclient/ZyTraceMessageData.hpp>
#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyKernelTrace.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

// Atomic because getInstancePtr and sendToTraceClient read it without holding a lock.
std::atomic<CZyTraceHelper*> CZyTraceHelper::spThis{nullptr};
// Compared by equal major and at least this minor number; the patch number appears only in the log
// text.
const CZyVersion CZyTraceHelper::sRequiredServerVersion(1, 8, 0);
const char* CZyTraceHelper::spSIDIdentInfo = nullptr;

CZyTraceScopeDef
    gsTraceServerScopeDef_imp_sys_tracesrv_CZyTraceHelper_requestRegister2("imp_sys_tracesrv_CZyTraceHelper",
                                                                           "requestRegister2");

namespace
{
const unsigned sMaxText = 400;

// The monotonic clock in ms, read straight (it leaves errno as it is).
tZyUInt32 nowMs()
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
    {
        return static_cast<tZyUInt32>(ZyOperatingSystem::getMonotonicTime() / 1000000ull);
    }
    // Cut to 32 bits, so the value starts again from 0 after about 49.7 days; compare times by
    // unsigned difference.
    return static_cast<tZyUInt32>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

// Maps a single media bit to its place in the output table, 4 to slot 2 for instance. Zero and
// combinations such as 3 give -1.
int slotOf(unsigned bit)
{
    switch (bit)
    {
    case 1:
        return 0;
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        return -1;
    }
}
} // namespace

CZyTraceHelper* CZyTraceHelper::getInstancePtr()
{
    if (spThis == nullptr)
    {
        static std::mutex guard;
        std::lock_guard<std::mutex> lock(guard);
        // Tested again under the lock: two threads can both see null above, and the second would
        // otherwise create another instance.
        if (spThis == nullptr)
        {
            spThis = new CZyTraceHelper(*CZyTraceScopeManager::getInstance(), *CZyTraceCallbackManager::getInstance());
        }
    }
    return spThis;
}

void CZyTraceHelper::destroy()
{
    // The exchange hands the pointer to one caller only, so concurrent calls cannot delete it
    // twice. Pointers fetched earlier end here, and a later getInstancePtr creates a new object.
    CZyTraceHelper* p = spThis.exchange(nullptr);
    delete p;
}

CZyTraceHelper::CZyTraceHelper(CZyTraceScopeManager& scopes, CZyTraceCallbackManager& callbacks)
    : mProcessName(nullptr), mPid(static_cast<tZyUInt32>(ZyOperatingSystem::getCurrentPID())), mChannel(nullptr),
      mServerVersion(0, 0, 0), mScopes(scopes), mCallbacks(callbacks), mPersistence(nullptr),
      mPidFunction(ZyOperatingSystem::getCurrentPID), mTidFunction(ZyOperatingSystem::getCurrentTID),
      mErrorHandler(nullptr), mErrorUser(nullptr), mStartupDelay(0)
{
    // Slot i belongs to media bit 1 << i. The order must stay in step with slotOf, sendTraceMsg
    // and replyOutputList, which all rely on it.
    mOutputs[0] = {sendToTraceClient, "Trace Client"};
    mOutputs[1] = {sendToKernelTrace, "Kernel Trace"};
    mOutputs[2] = {sendToSysLog, "Slog"};
    mOutputs[3] = {sendToConsole, "Console"};
}

CZyTraceHelper::~CZyTraceHelper()
{
    // Only the name is owned; channel, persistence, scopes and callbacks are left to their owners.
    delete[] mProcessName;
}

// Keeps a copy, so the caller's string may go away afterwards. Null removes the name, and with it
// the use of stored settings.
void CZyTraceHelper::setProcessName(const char* name)
{
    delete[] mProcessName;
    mProcessName = nullptr;
    if (name != nullptr)
    {
        const std::size_t n = strlen(name) + 1;
        mProcessName = new char[n];
        memcpy(mProcessName, name, n);
    }
}

// --- options ---------------------------------------------------------------

int CZyTraceHelper::initialize(int argc, const char* const* argv, bool keep)
{
    // Persistence options are collected for reloadPersistence, while buffer and delay options take
    // effect at once. Channel options are ignored while no channel is set, so the channel must
    // come first. Returns the number of options kept, which is 0 when keep is false.
    mKeptOptions.clear();
    for (int i = 0; argv != nullptr && i < argc; ++i)
    {
        const char* arg = argv[i];
        if (arg == nullptr)
        {
            continue;
        }
        unsigned number = 0;
        if (strncmp(arg, "--tp=", 5) == 0 || strncmp(arg, "--bp", 4) == 0)
        {
            mKeptOptions.push_back(CZyString(arg));
        }
        else if (strncmp(arg, "--buffsize=", 11) == 0 || strncmp(arg, "--trcbuffsize=", 14) == 0)
        {
            // Both spellings matched above contain '=', so strchr finds one.
            const char* value = strchr(arg, '=') + 1;
            // Values outside 1 to 20 are dropped and leave the channel's present size.
            if (sscanf(value, "%u", &number) == 1 && number >= 1 && number <= 20 && mChannel != nullptr)
            {
                mChannel->setBufferSize(number);
            }
        }
        else if (strncmp(arg, "--trace-startup-delay=", 22) == 0)
        {
            mStartupDelay = static_cast<unsigned>(atoi(arg + 22));
        }
        else if (strncmp(arg, "--trccachesize=", 15) == 0)
        {
            if (sscanf(arg + 15, "%u", &number) == 1 && number != 0 && mChannel != nullptr)
            {
                mChannel->setCacheSize(number);
            }
        }
        else if (strncmp(arg, "--trcringbuf", 12) == 0)
        {
            if (mChannel != nullptr)
            {
                mChannel->setRingBufferingMode(true);
            }
        }
    }
    // Runs after the loop because it needs the full list of options, and because loading may send
    // log records, which should meet a channel already configured.
    reloadPersistence();
    if (!keep)
    {
        // With the list empty, a later reload command falls back to the environment variable or
        // the default load.
        mKeptOptions.clear();
        mKeptOptions.shrink_to_fit();
        return 0;
    }
    return static_cast<int>(mKeptOptions.size());
}

void CZyTraceHelper::setRoot(const char* root)
{
    if (mPersistence != nullptr)
    {
        mPersistence->setRoot(root);
    }
}

// Kept options are applied in their order, so a later one works on top of an earlier one. Without
// a binary option the environment variable decides, and the default load is used only when no
// option was kept either. Returns 1 when a binary load was asked for and 0 otherwise: a lone
// "--tp=x" with the variable unset loads the text settings and returns 0.
int CZyTraceHelper::reloadPersistence()
{
    bool binaryDone = false;
    char name[256];
    for (std::size_t i = 0; i < mKeptOptions.size(); ++i)
    {
        const char* arg = mKeptOptions[i].getBuffer();
        if (strncmp(arg, "--tp=", 5) == 0)
        {
            // The limit of 255 leaves one byte of name for the terminator. Reading stops at white
            // space, and an empty value matches nothing, so the option is skipped.
            if (sscanf(arg + 5, "%255s", name) == 1)
            {
                mScopes.loadTextPersistence(name);
            }
        }
        else if (strcmp(arg, "--bp") == 0)
        {
            setRoot(nullptr);
            loadPersistent();
            binaryDone = true;
        }
        else if (strncmp(arg, "--bp=", 5) == 0)
        {
            if (sscanf(arg + 5, "%255s", name) == 1)
            {
                setRoot(name);
                loadPersistent();
                binaryDone = true;
            }
        }
    }
    if (binaryDone)
    {
        return 1;
    }
    const char* env = getenv("TRACE_BINARY_PERSISTENCE_ROOT");
    if (env != nullptr)
    {
        setRoot(env);
        loadPersistent();
        return 1;
    }
    // Text options alone stop here, so the default load does not run after them.
    if (!mKeptOptions.empty())
    {
        return 0;
    }
    loadPersistent();
    return 1;
}

// --- stored settings -------------------------------------------------------

namespace
{
// The null object counts as no persistence, and the process name is needed as the key. Load, store
// and kill all do nothing, and log nothing, when this is false.
bool usable(IZyTracePersistence* p, const char* name)
{
    return p != nullptr && p != &CZyNullTracePersistence::sInstance && name != nullptr;
}
} // namespace

void CZyTraceHelper::loadPersistent()
{
    if (!usable(mPersistence, mProcessName))
    {
        return;
    }
    // A requested deletion goes before loading, so settings due to be removed are not applied once
    // more.
    if (mPersistence->isKillRequired())
    {
        killPersistent();
        return;
    }
    if (mScopes.loadBinaryPersistence(*mPersistence, mProcessName))
    {
        sendLogMessage(ZyTraceLevel::MESSAGE, LOG_SETTINGS_LOADED, nullptr);
    }
    else
    {
        // Settings that cannot be loaded are deleted as well, so the next start does not try them
        // again. Two log records result, the failure and then the deletion.
        sendLogMessage(ZyTraceLevel::MESSAGE, LOG_SETTINGS_LOAD_FAILED, nullptr);
        killPersistent();
    }
}

void CZyTraceHelper::storePersistent()
{
    if (!usable(mPersistence, mProcessName))
    {
        return;
    }
    mScopes.storeBinaryPeristence(*mPersistence, mProcessName);
    sendLogMessage(ZyTraceLevel::MESSAGE, LOG_SETTINGS_STORED, nullptr);
}

void CZyTraceHelper::killPersistent()
{
    if (!usable(mPersistence, mProcessName))
    {
        return;
    }
    mPersistence->kill(mProcessName);
    sendLogMessage(ZyTraceLevel::MESSAGE, LOG_SETTINGS_DELETED, nullptr);
}

// --- registration ----------------------------------------------------------

bool CZyTraceHelper::isServerCompatible() const
{
    // A version of 0.0 stands for one not yet known and is let through.
    if (mServerVersion.getMajor() == 0 && mServerVersion.getMinor() == 0)
    {
        return true;
    }
    return mServerVersion.getMajor() == sRequiredServerVersion.getMajor() &&
           mServerVersion.getMinor() >= sRequiredServerVersion.getMinor();
}

bool CZyTraceHelper::isServerCompatibleWith(const CZyVersion& required)
{
    if (mServerVersion.getMajor() == 0 && mServerVersion.getMinor() == 0)
    {
        return true;
    }
    // A version that is already known is fetched anew and replaces the kept one; if the fetch
    // leaves 0.0, the answer is yes.
    if (mChannel != nullptr)
    {
        CZyVersion v(0, 0, 0);
        mChannel->getTraceServerVersion(v);
        mServerVersion = v;
    }
    if (mServerVersion.getMajor() == 0 && mServerVersion.getMinor() == 0)
    {
        return true;
    }
    // With 1.8 required, 1.9 passes while 1.7 and 2.0 do not.
    return mServerVersion.getMajor() == required.getMajor() && mServerVersion.getMinor() >= required.getMinor();
}

// Returns 0 when connected, -1 when there is no channel, no version or no connection, and -2 for a
// server of the wrong version. The name must have been set before, as only requestRegister takes
// one.
int CZyTraceHelper::requestRegister2()
{
    ZY_ASSERT(mChannel != nullptr);
    ZY_ASSERT(mProcessName != nullptr);
    // Still tested for builds or settings in which the assertion lets execution go on.
    if (mChannel == nullptr)
    {
        return -1;
    }
    if (mServerVersion.getMajor() == 0 && mServerVersion.getMinor() == 0)
    {
        CZyVersion v(0, 0, 0);
        if (!mChannel->getTraceServerVersion(v))
        {
            return -1;
        }
        mServerVersion = v;
    }
    if (isServerCompatible())
    {
        return mChannel->connect() ? 0 : -1;
    }
    ZySyslog::logMsg(0, ZySyslog::ERROR, "Cannot use trace server: version is '%d.%d.%d', app requires '%d.%d.%d'.",
                     mServerVersion.getMajor(), mServerVersion.getMinor(), mServerVersion.getPatch(),
                     sRequiredServerVersion.getMajor(), sRequiredServerVersion.getMinor(),
                     sRequiredServerVersion.getPatch());
    return -2;
}

// Unlike requestRegister2 this reports nothing to the caller: a failed connect goes unnoticed and
// a wrong version is only logged.
void CZyTraceHelper::requestRegister(const char* name)
{
    setProcessName(name);
    if (isServerCompatibleWith(sRequiredServerVersion))
    {
        if (mChannel != nullptr)
        {
            mChannel->connect();
        }
    }
    else if (mChannel != nullptr)
    {
        ZySyslog::logMsg(0, ZySyslog::ERROR,
                         "Cannot use trace server: version is '%d.%d.%d', app requires '%d.%d.%d'. Please update!",
                         mServerVersion.getMajor(), mServerVersion.getMinor(), mServerVersion.getPatch(),
                         sRequiredServerVersion.getMajor(), sRequiredServerVersion.getMinor(),
                         sRequiredServerVersion.getPatch());
    }
}

void CZyTraceHelper::setBufferSize(unsigned size)
{
    if (mChannel != nullptr)
    {
        mChannel->setBufferSize(size);
    }
}

// --- records ---------------------------------------------------------------

void CZyTraceHelper::sendTraceMessage(CZyTraceMessageData& msg)
{
    // Read once into a local, so that the test and the call use the same pointer.
    IZyTraceChannel* channel = mChannel;
    if (channel != nullptr)
    {
        channel->writeMessage(msg);
    }
}

CZyTraceMessageData CZyTraceHelper::createSIDIdentMessage() const
{
    const char* text = spSIDIdentInfo != nullptr ? spSIDIdentInfo : "";
    // The 5 bytes beyond the text are 4 for the process id and 1 to end the string.
    CZyTraceMessageData msg(ZyTraceRecord::SID_IDENT, 0, static_cast<unsigned short>(strlen(text) + 5));
    msg.writeUInt32(mPid);
    msg.writeString(text, 0, 0);
    msg.finish();
    return msg;
}

void CZyTraceHelper::announceAgain()
{
    // The server on the other side may be a new one that knows nothing of
    // this process.
    resetScopeList();
    ZyTraceSID::reset();
}

void CZyTraceHelper::sendSIDIdentInfo()
{
    if (mChannel != nullptr && spSIDIdentInfo != nullptr)
    {
        CZyTraceMessageData msg = createSIDIdentMessage();
        mChannel->writeMessage(msg);
    }
}

// Phase 0 announces a total and phase 1 the position reached. The body is three 32-bit fields, 12
// bytes, with the process id both first and last.
void CZyTraceHelper::sendProgressMsg(unsigned char phase, unsigned number)
{
    if (mChannel == nullptr)
    {
        return;
    }
    CZyTraceMessageData msg(ZyTraceRecord::PROGRESS, phase, 12);
    msg.writeUInt32(mPid);
    msg.writeUInt32(number);
    msg.writeUInt32(mPid);
    msg.finish();
    sendTraceMessage(msg);
}

void CZyTraceHelper::sendLogMessage(unsigned char level, unsigned short code, const char* text)
{
    if (mChannel == nullptr)
    {
        return;
    }
    // The fixed part is 4 + 4 + 2 + 1 + 1 = 12 bytes. The capacity is clamped because the record
    // takes it as an unsigned short, where a larger number would wrap to a small one.
    const unsigned capacity = text != nullptr ? static_cast<unsigned>(strlen(text)) + 12 : 12;
    CZyTraceMessageData msg(ZyTraceRecord::LOG, level,
                            static_cast<unsigned short>(capacity > 0xFFFF ? 0xFFFF : capacity));
    msg.writeUInt32(nowMs());
    msg.writeUInt32(mPid);
    msg.writeUInt16(code);
    msg.writeUInt8(1);
    msg.writeUInt8(0);
    if (text != nullptr)
    {
        msg.writeString(text, 40, 0);
    }
    msg.finish();
    sendTraceMessage(msg);
}

void CZyTraceHelper::setTraceScopeDefChangeHandler(void (*handler)())
{
    mScopes.setTraceScopeDefChangeHandler(handler);
}

void CZyTraceHelper::resetScopeList()
{
    mScopes.resetScopeSentFlags();
}

// --- emission --------------------------------------------------------------

const char* CZyTraceHelper::getPrefix(unsigned char level)
{
    switch (level)
    {
    case ZyTraceLevel::ERROR:
        return "ERR";
    case ZyTraceLevel::ENTER:
        return "-->";
    case ZyTraceLevel::EXIT:
        return "<--";
    case ZyTraceLevel::WARNING:
        return "WRN";
    case ZyTraceLevel::MESSAGE:
        return "MSG";
    default:
        return "???";
    }
}

void CZyTraceHelper::sendFormattedMsg(const char* text, const CZyTraceScopeDef* def)
{
    sendTraceMsg(ZyTraceLevel::MESSAGE, text, def);
}

void CZyTraceHelper::sendFormattedWarning(const char* text, const CZyTraceScopeDef* def)
{
    sendTraceMsg(ZyTraceLevel::WARNING, text, def);
}

// The error handler is called here and not in sendTraceMsg, so an ERROR text sent directly through
// sendTraceMsg does not reach it. It runs after the outputs have had the text.
void CZyTraceHelper::sendFormattedError(const char* text, const CZyTraceScopeDef* def)
{
    sendTraceMsg(ZyTraceLevel::ERROR, text, def);
    callErrorHandler(def);
}

// Holds the text and scope by pointer, so the result is good only while both live, in practice for
// the handler calls. It must be built on the tracing thread, since the thread id is taken here.
CZyTraceHelper::tTraceMessageInfo CZyTraceHelper::messageInfo(unsigned char level, const char* text,
                                                              const CZyTraceScopeDef* def) const
{
    tTraceMessageInfo info;
    info.level = level;
    info.text = text;
    info.time = nowMs();
    info.pid = mPid;
    info.tid = static_cast<tZyUInt32>(mTidFunction());
    info.scope = def;
    return info;
}

void CZyTraceHelper::sendTraceMsg(unsigned char level, const char* text, const CZyTraceScopeDef* def)
{
    if (def == nullptr)
    {
        return;
    }
    // Built once, so the outputs show the same time and thread for one text.
    const tTraceMessageInfo info = messageInfo(level, text, def);
    const unsigned char media = def->getMedia();
    for (int i = 0; i < 4; ++i)
    {
        // Media 5 has bits 0 and 2 set, so the text goes to slots 0 and 2, by default the trace
        // client and the system log.
        if ((media & (1u << i)) != 0 && mOutputs[i].function != nullptr)
        {
            mOutputs[i].function(info, mOutputs[i].name);
        }
    }
}

// One scope serves all texts sent without a scope. It takes its level from the first call; later
// calls get the same object whatever level they pass. It is never deleted, so texts may use it
// until the process ends.
CZyTraceScopeDef* CZyTraceHelper::getAnonymousScope(unsigned char level)
{
    static CZyTraceScopeDef* anonymous = nullptr;
    static std::once_flag once;
    std::call_once(once, [level] { anonymous = new CZyTraceScopeDef("", "", level, ZyTraceMedia::TRACE_CLIENT); });
    return anonymous;
}

void CZyTraceHelper::sendTraceMsg(unsigned char level, const char* text)
{
    CZyTraceScopeDef* def = getAnonymousScope(level);
    // Marking it as sent keeps a scope record for this unnamed scope from going out.
    def->markSent();
    sendTraceMsg(level, text, def);
}

// Writes straight to the channel, whatever the scope's media and the output table say. The error
// handler is called even when there is no channel.
void CZyTraceHelper::sendTraceMsgEx(unsigned char level, const char* identifier, const char* text,
                                    const CZyTraceScopeDef* def)
{
    if (mChannel != nullptr && def != nullptr)
    {
        if (!def->isSent())
        {
            // Goes first, so that the receiver knows the scope before a record mentions its index.
            sendScopeInfo(def);
        }
        std::size_t n = text != nullptr ? strlen(text) : 0;
        if (n > sMaxText - 1)
        {
            n = sMaxText - 1;
        }
        // The fixed fields take 4 + 4 + 4 + 2 + 2 + 4 = 20 bytes, and the text comes on top.
        CZyTraceMessageData msg(ZyTraceRecord::IDENTIFIED_TEXT, level,
                                static_cast<unsigned short>(text != nullptr ? n + 20 : 20));
        msg.writeUInt32(nowMs());
        msg.writeUInt32(mPid);
        msg.writeUInt32(static_cast<tZyUInt32>(mTidFunction()));
        msg.writeUInt16(0);
        msg.writeUInt16(def->mIndex);
        // The identifier travels as the low 32 bits of its address, not as characters.
        msg.writeUInt32(static_cast<tZyUInt32>(reinterpret_cast<std::uintptr_t>(identifier)));
        if (text != nullptr)
        {
            msg.writeString(text, sMaxText, 0);
        }
        msg.finish();
        sendTraceMessage(msg);
    }
    if (level == ZyTraceLevel::ERROR)
    {
        callErrorHandler(def);
    }
}

// Writes 9 fixed bytes, then the name when there is a point name and otherwise the address of the
// scope name. The caller must pick SCOPE_INFO or SCOPE_INFO_ADDR by the same mPointName test, or
// the record type will not match its body.
void CZyTraceHelper::addScopeInfo(CZyTraceMessageData& msg, const CZyTraceScopeDef* def, unsigned index) const
{
    msg.writeUInt32(mPid);
    msg.writeUInt16(static_cast<tZyUInt16>(index));
    msg.writeUInt8(def->getAuxiliary());
    msg.writeUInt8(def->getMedia());
    msg.writeUInt8(def->getLevel());
    if (def->mPointName != nullptr)
    {
        char name[512];
        def->getScopeName(name, sizeof name);
        msg.writeString(name, 0, 0);
    }
    else
    {
        msg.writeUInt32(static_cast<tZyUInt32>(reinterpret_cast<std::uintptr_t>(def->mScopeName)));
    }
}

void CZyTraceHelper::sendScopeInfo(const CZyTraceScopeDef* def)
{
    if (def == nullptr)
    {
        return;
    }
    // The flag stays set until resetScopeList clears it, so the record is not repeated for each
    // text.
    def->markSent();
    if (def->mPointName != nullptr)
    {
        unsigned n = def->getScopeNameLength();
        // addScopeInfo builds the name in 512 bytes, so at most 511 characters can follow. A name
        // of 20 gives a capacity of 30: 9 fixed bytes, the name and 1 to end it.
        n = n > 511 ? 511 : n;
        CZyTraceMessageData msg(ZyTraceRecord::SCOPE_INFO, 3, static_cast<unsigned short>(n + 10));
        addScopeInfo(msg, def, def->mIndex);
        msg.finish();
        sendTraceMessage(msg);
    }
    else
    {
        CZyTraceMessageData msg(ZyTraceRecord::SCOPE_INFO_ADDR, 3, 0);
        addScopeInfo(msg, def, def->mIndex);
        msg.finish();
        sendTraceMessage(msg);
    }
}

// Takes a single media bit: 3, 5, 6 and 7 pass the assertion but have no slot and are ignored. A
// null function is ignored too, so an output is silenced with sendToNirvana instead. The name is
// stored as a pointer and must outlive its use here.
void CZyTraceHelper::setHandler(unsigned bit, tOutputHandler function, const char* name)
{
    if (!ZY_ASSERT_MSG(bit >= 1 && bit <= 8, "output bit out of range"))
    {
        return;
    }
    const int slot = slotOf(bit);
    if (function == nullptr || slot < 0)
    {
        return;
    }
    mOutputs[slot].function = function;
    mOutputs[slot].name = name;
}

// Returns null for anything but a single known bit, and then leaves name untouched.
CZyTraceHelper::tOutputHandler CZyTraceHelper::getHandler(unsigned bit, const char** name) const
{
    const int slot = slotOf(bit);
    if (slot < 0)
    {
        return nullptr;
    }
    if (name != nullptr)
    {
        *name = mOutputs[slot].name;
    }
    return mOutputs[slot].function;
}

void CZyTraceHelper::setErrorHandler(tErrorHandler function, void* user)
{
    mErrorHandler = function;
    mErrorUser = user;
}

void CZyTraceHelper::callErrorHandler(const CZyTraceScopeDef* def)
{
    if (mErrorHandler != nullptr && def != nullptr)
    {
        mErrorHandler(*def, mErrorUser);
    }
}

// --- output handlers -------------------------------------------------------

namespace
{
// A text record up to its text: time, process, thread, 0, scope index.
void startText(CZyTraceMessageData& msg, const CZyTraceHelper::tTraceMessageInfo& info)
{
    // In one write, as the little-endian fields follow each other.
    tZyUInt8 fixed[16];
    const tZyUInt16 zero = 0;
    const tZyUInt16 index = static_cast<tZyUInt16>(info.scope->mIndex);
    memcpy(fixed, &info.time, 4);
    memcpy(fixed + 4, &info.pid, 4);
    memcpy(fixed + 8, &info.tid, 4);
    memcpy(fixed + 12, &zero, 2);
    memcpy(fixed + 14, &index, 2);
    // The offsets 0, 4, 8, 12 and 14 fill the 16 bytes without gaps, so a new field needs a larger
    // array.
    msg.doWrite(fixed, sizeof fixed);
}
} // namespace

// True means the text has been dealt with, which includes dropping it when there is no channel.
// False means that nothing was sent and args is unread, so the caller can still format the text
// and send it the general way.
bool CZyTraceHelper::sendFormattedToTraceClient(unsigned char level, const char* format, va_list args,
                                                const CZyTraceScopeDef* def)
{
    // Only where the trace client is the scope's one output and a text goes
    // with the level; otherwise the text is made first and sent to each.
    if (def == nullptr || format == nullptr || (def->getMedia() & 0x0F) != ZyTraceMedia::TRACE_CLIENT ||
        mOutputs[0].function != sendToTraceClient || level == ZyTraceLevel::ENTER || level == ZyTraceLevel::EXIT)
    {
        return false;
    }
    if (mChannel != nullptr)
    {
        if (!def->isSent())
        {
            sendScopeInfo(def);
        }
        // No text is given, as startText needs only the numbers and the scope; the text is
        // formatted straight into the record below.
        const tTraceMessageInfo info = messageInfo(level, nullptr, def);
        // Room for most texts on the stack: the text is formatted into the
        // record once, and a record written at once takes no block.
        CZyTraceMessageData::SZyLocalBlock block;
        CZyTraceMessageData msg(block, ZyTraceRecord::TEXT, level);
        startText(msg, info);
        msg.body().writeFormatted(sMaxText, format, args);
        msg.finish();
        sendTraceMessage(msg);
    }
    if (level == ZyTraceLevel::ERROR)
    {
        callErrorHandler(def);
    }
    return true;
}

void CZyTraceHelper::sendToTraceClient(const tTraceMessageInfo& info, const char*)
{
    // A handler gets no object pointer, so it looks up the instance and gives up when destroy has
    // already taken it away.
    CZyTraceHelper* self = spThis;
    if (self == nullptr || self->mChannel == nullptr)
    {
        return;
    }
    const CZyTraceScopeDef* def = info.scope;
    if (!def->isSent())
    {
        self->sendScopeInfo(def);
    }
    // Enter and exit records carry no text even if one was passed; a single 0 byte stands in its
    // place.
    const bool blockTrace = info.level == ZyTraceLevel::ENTER || info.level == ZyTraceLevel::EXIT;
    std::size_t n = (!blockTrace && info.text != nullptr) ? strlen(info.text) : 0;
    if (n > sMaxText - 1)
    {
        n = sMaxText - 1;
    }
    // On the stack; a longer text moves it into a block of its size.
    CZyTraceMessageData::SZyLocalBlock block;
    CZyTraceMessageData msg(block, ZyTraceRecord::TEXT, info.level);
    // The 17 bytes are the 16 of startText and 1 to end the text, so 399 characters need 416.
    // Reserving up front spares growing the body during the write.
    if (n + 17 > CZyTraceMessageData::CZyBodyStream::sPooledCapacity)
    {
        msg.body().reserve(static_cast<unsigned>(n + 17));
    }
    startText(msg, info);
    if (blockTrace)
    {
        msg.writeUInt8(0);
    }
    else
    {
        msg.writeString(info.text != nullptr ? info.text : "", sMaxText, 0);
    }
    msg.finish();
    self->sendTraceMessage(msg);
}

void CZyTraceHelper::sendToKernelTrace(const tTraceMessageInfo& info, const char*)
{
    char text[256];
    // The text is cut to 255 characters, prefix included.
    snprintf(text, sizeof text, "[%s] %s", getPrefix(info.level), info.text != nullptr ? info.text : "");
    ZyKernelTrace::addStringUserEvent(0x300 + info.scope->getAuxiliary(), text);
}

void CZyTraceHelper::sendToSysLog(const tTraceMessageInfo& info, const char*)
{
    // Severities are one step milder than the trace level: an error is logged as WARNING, a
    // warning as NOTICE and the rest as INFO.
    ZySyslog::Severity severity = ZySyslog::INFO;
    if (info.level == ZyTraceLevel::ERROR)
    {
        severity = ZySyslog::WARNING;
    }
    else if (info.level == ZyTraceLevel::WARNING)
    {
        severity = ZySyslog::NOTICE;
    }
    ZySyslog::logMsg(0, severity, "[%s]@%d (%d.%d): %s", getPrefix(info.level), static_cast<int>(info.time),
                     static_cast<int>(info.pid), static_cast<int>(info.tid), info.text != nullptr ? info.text : "");
}

void CZyTraceHelper::sendToConsole(const tTraceMessageInfo& info, const char*)
{
    static CZyCriticalSection lock;
    static FILE* last = nullptr;
    // Protects last and keeps the flush and the line that follows it together when several threads
    // trace.
    TZyAutoLock<CZyCriticalSection> guard(lock);
    if (last == nullptr)
    {
        last = stdout;
    }
    FILE* out = (info.level == ZyTraceLevel::ERROR || info.level == ZyTraceLevel::WARNING) ? stderr : stdout;
    // stdout may be buffered while stderr is not. Flushing the previous stream at each change
    // keeps errors and ordinary lines in the order in which they were traced.
    if (out != last)
    {
        fflush(last);
        last = out;
    }
    const char* text = info.text != nullptr ? info.text : "";
    const CZyTraceScopeDef* def = info.scope;
    if ((def->getMedia() & ZyTraceMedia::CONSOLE_SCOPE_NAME) != 0 && def->mScopeName != nullptr)
    {
        if (def->mPointName != nullptr)
        {
            fprintf(out, "[%s]@%u (%u.%u): <%s_%s> %s\n", getPrefix(info.level), info.time, info.pid, info.tid,
                    def->mScopeName, def->mPointName, text);
        }
        else
        {
            fprintf(out, "[%s]@%u (%u.%u): <%s> %s\n", getPrefix(info.level), info.time, info.pid, info.tid,
                    def->mScopeName, text);
        }
    }
    else
    {
        fprintf(out, "[%s]@%u (%u.%u): %s\n", getPrefix(info.level), info.time, info.pid, info.tid, text);
    }
}

// Lets a slot be switched off while its function stays non-null; replyOutputList leaves such a
// slot out.
void CZyTraceHelper::sendToNirvana(const tTraceMessageInfo&, const char*) {}

// --- commands --------------------------------------------------------------

void CZyTraceHelper::execute(const CZyTraceCommand& cmd)
{
    // For a callback the value is merely the payload length, so the whole command is passed on;
    // other commands fit into code and value.
    if (cmd.getCode() == CZyTraceCommand::CALL_CALLBACK)
    {
        executeCallback(cmd);
    }
    else
    {
        executeCmd(cmd.getCode(), static_cast<int>(cmd.getValue()));
    }
}

void CZyTraceHelper::executeCmd(unsigned code, int value)
{
    // Scope commands pack three fields into the value: bits 0 to 15 the first scope, 16 to 23 the
    // new setting, 24 to 31 the count. So 0x03020005 means setting 2 for 3 scopes from 5 on, which
    // is the range 5 to 7. Other commands use v as a whole.
    const tZyUInt32 v = static_cast<tZyUInt32>(value);
    const unsigned index = v & 0xFFFFu;
    const int first = static_cast<tZyInt16>(v & 0xFFFFu);
    const unsigned char byte2 = static_cast<unsigned char>((v >> 16) & 0xFFu);
    const int count = static_cast<int>((v >> 24) & 0xFFu);
    switch (code)
    {
    case 1:
        replyProcessInfo();
        sendSIDIdentInfo();
        break;
    case 2:
        replyScopeList();
        break;
    case 3:
        mScopes.setFilter(index, byte2);
        break;
    case 4:
        mScopes.setSilent(v != 0);
        break;
    case 7:
        replyCallbackCount();
        break;
    case 8:
        replyCallbackList();
        break;
    case 11:
        // The second argument is the last scope of the range itself, hence the - 1.
        mScopes.setFilter(static_cast<unsigned>(first), static_cast<unsigned>(first + count - 1), byte2);
        break;
    case 13:
        // 0 deletes the stored settings and 1 writes them; other values do nothing.
        if (v == 0)
        {
            killPersistent();
        }
        else if (v == 1)
        {
            storePersistent();
        }
        break;
    case 14:
        mScopes.setMedia(index, index, byte2);
        break;
    case 15:
        mScopes.setMedia(static_cast<unsigned>(first), static_cast<unsigned>(first + count - 1), byte2);
        break;
    case 16:
        replyOutputList();
        break;
    case 17:
        reloadPersistence();
        break;
    case 18:
        // The same two resets as in announceAgain: scope records go out again before their next
        // texts.
        resetScopeList();
        ZyTraceSID::reset();
        break;
    default:
        ZySyslog::logMsg(0, ZySyslog::WARNING, "Unknown trace command=%d, value=%d", static_cast<int>(code), value);
        break;
    }
}

void CZyTraceHelper::replyProcessInfo()
{
    if (mChannel == nullptr)
    {
        return;
    }
    // The body is 4 + 2 + 1 bytes and up to 40 for the name, 47 in all.
    CZyTraceMessageData msg(ZyTraceRecord::PROCESS_INFO, mScopes.getSettingsStored(), 47);
    msg.writeUInt32(mPid);
    msg.writeUInt16(static_cast<tZyUInt16>(mScopes.getNumberOfScopes()));
    msg.writeUInt8(mScopes.isSilent() ? 1 : 0);
    msg.writeString(mProcessName != nullptr ? mProcessName : "", 40, 0);
    msg.finish();
    sendTraceMessage(msg);
}

void CZyTraceHelper::replyScopeList()
{
    if (mChannel == nullptr)
    {
        return;
    }
    const unsigned n = mScopes.getNumberOfScopes();
    // Count records are told apart by their second argument: 6 for scopes here, 5 for callbacks in
    // replyCallbackCount.
    CZyTraceMessageData count(ZyTraceRecord::COUNT, 6, 8);
    count.writeUInt32(n);
    count.writeUInt32(mPid);
    count.finish();
    sendTraceMessage(count);
    sendProgressMsg(0, n);
    // Keeps progress records few: 9 scopes give 9 of them, 60 give 6 and 500 give 10.
    const unsigned interval = n < 10 ? 1 : (n < 100 ? 10 : 50);
    for (unsigned i = 0; i < n; ++i)
    {
        CZyTraceScopeDef* def = mScopes.getScopeDef(i);
        // The list itself delivers the scope's record, so later texts need not send it again.
        def->markSent();
        if (def->mPointName != nullptr)
        {
            CZyTraceMessageData msg(ZyTraceRecord::SCOPE_INFO, 0, 128);
            // Sends the position i where sendScopeInfo sends mIndex. Texts refer to mIndex, so the
            // two must agree for the receiver to match them.
            addScopeInfo(msg, def, i);
            msg.finish();
            sendTraceMessage(msg);
        }
        else
        {
            CZyTraceMessageData msg(ZyTraceRecord::SCOPE_INFO_ADDR, 0, 0);
            addScopeInfo(msg, def, i);
            msg.finish();
            sendTraceMessage(msg);
        }
        if (i % interval == 0)
        {
            sendProgressMsg(1, i);
        }
    }
}

void CZyTraceHelper::replyCallbackCount()
{
    if (mChannel == nullptr)
    {
        return;
    }
    CZyTraceMessageData msg(ZyTraceRecord::COUNT, 5, 8);
    msg.writeUInt32(mCallbacks.getNumberOfCallbacks());
    msg.writeUInt32(mPid);
    msg.finish();
    sendTraceMessage(msg);
}

void CZyTraceHelper::replyCallbackList()
{
    if (mChannel == nullptr)
    {
        return;
    }
    const unsigned n = mCallbacks.getNumberOfCallbacks();
    // Sent even for an empty list, so the receiver learns that nothing will follow.
    sendProgressMsg(0, n);
    if (n == 0)
    {
        return;
    }
    // 100 callbacks still report each one; 101 report every tenth, which makes 11 progress
    // records.
    const unsigned interval = n >= 101 ? 10 : 1;
    for (unsigned i = 0; i < n; ++i)
    {
        CZyTraceCallbackDef* def = mCallbacks.getCallbackDef(i);
        // 255 marks the final callback, so the receiver can tell where the list ends.
        const unsigned char last = i + 1 == n ? 255 : 0;
        const unsigned params = def->getParamCount();
        // A callback without parameters is declared with a count of 1.
        const tZyUInt8 paramCount = static_cast<tZyUInt8>(params == 0 ? 1 : params);
        if (def->isAddressForm())
        {
            CZyTraceMessageData msg(ZyTraceRecord::CALLBACK_DECL_ADDR, last, 0);
            msg.writeUInt32(mPid);
            msg.writeUInt16(static_cast<tZyUInt16>(i));
            msg.writeUInt8(paramCount);
            msg.writeUInt8(static_cast<tZyUInt8>(def->getRetValCount()));
            msg.writeUInt16(0);
            // The address form sends the low 32 bits of the string addresses instead of their
            // characters, which keeps the record short.
            msg.writeUInt32(static_cast<tZyUInt32>(reinterpret_cast<std::uintptr_t>(def->getName())));
            msg.writeUInt32(static_cast<tZyUInt32>(reinterpret_cast<std::uintptr_t>(def->getDescription())));
            msg.finish();
            sendTraceMessage(msg);
        }
        else
        {
            CZyTraceMessageData msg(ZyTraceRecord::CALLBACK_DECL, last, 256);
            msg.writeUInt32(mPid);
            msg.writeUInt16(static_cast<tZyUInt16>(i));
            msg.writeUInt8(paramCount);
            msg.writeUInt8(static_cast<tZyUInt8>(def->getRetValCount()));
            msg.writeUInt16(0);
            const char* name = def->getName() != nullptr ? def->getName() : "";
            const int nameLength = static_cast<int>(strlen(name));
            msg.writeString(name, 440, 40);
            // The first 40 characters of the name are free; what goes beyond is taken from the 400
            // for the description. A name of 100 leaves 340, and one of 450 would leave -10, which
            // is raised to 1 so that the unsigned limit cannot wrap to a huge number.
            const int over = nameLength - 40 > 0 ? nameLength - 40 : 0;
            const int room = 400 - over;
            msg.writeString(def->getDescription() != nullptr ? def->getDescription() : "",
                            static_cast<unsigned>(room > 1 ? room : 1), 0);
            msg.finish();
            sendTraceMessage(msg);
        }
        // Parameters and return values follow their declaration directly and carry the same index.
        def->replyParameters(static_cast<unsigned short>(i));
        def->replyReturnValues(static_cast<unsigned short>(i));
        if (i % interval == 0)
        {
            sendProgressMsg(1, i);
        }
    }
}

void CZyTraceHelper::replyOutputList()
{
    if (mChannel == nullptr)
    {
        return;
    }
    CZyTraceMessageData msg(ZyTraceRecord::OUTPUT_LIST, 0, 64);
    msg.writeUInt32(mPid);
    for (int i = 0; i < 4; ++i)
    {
        if (mOutputs[i].function == nullptr || mOutputs[i].function == sendToNirvana)
        {
            continue;
        }
        // An entry needs the bit and at least one byte of name. Stopping here also keeps the
        // subtraction below from wrapping, as the body is then at most 398 bytes long.
        if (msg.getBodyLength() + 2 > 400)
        {
            break;
        }
        // Sends the media bit and not the slot number, 4 for slot 2, which is also what setHandler
        // takes.
        msg.writeUInt8(static_cast<tZyUInt8>(1u << i));
        msg.writeString(mOutputs[i].name != nullptr ? mOutputs[i].name : "", 400 - msg.getBodyLength(), 0);
    }
    msg.finish();
    sendTraceMessage(msg);
}

void CZyTraceHelper::executeCallback(const CZyTraceCommand& cmd)
{
    // Reading moves the read position, so it is done on a copy and the caller's command stays as
    // it was.
    CZyTraceCommand call(cmd);
    unsigned short index = 0;
    unsigned short token = 0;
    // The payload starts with the callback index. When it is missing or out of range nothing runs
    // and no result is sent.
    if (!call.readData(index) || index >= mCallbacks.getNumberOfCallbacks())
    {
        return;
    }
    // Not tested: with no bytes left the token stays 0 and the callback still runs.
    call.readData(token);
    CZyByteStream rest;
    // What follows index and token is the callback's own input, 6 bytes of a payload of 10.
    call.readData(rest, call.getData().getLength() - call.getData().getReadPosition());
    // The callback runs with or without a channel; only its result needs one.
    const int result = mCallbacks.executeCallback(token, index, rest);
    if (mChannel == nullptr)
    {
        return;
    }
    CZyTraceMessageData msg(ZyTraceRecord::CALLBACK_RESULT, 0, 16);
    msg.writeUInt32(mPid);
    msg.writeUInt32(index);
    // The token is returned unchanged, so the sender can match this result to its call.
    msg.writeUInt16(token);
    msg.writeUInt16(0);
    msg.writeUInt32(static_cast<tZyUInt32>(result));
    msg.finish();
    sendTraceMessage(msg);
}
