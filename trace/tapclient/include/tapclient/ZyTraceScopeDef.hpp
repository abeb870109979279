#ifndef TAPCLIENT_ZYTRACESCOPEDEF_HPP
#define TAPCLIENT_ZYTRACESCOPEDEF_HPP

// A named trace scope with its level and output switches. Definitions are
// long-lived (usually exported statics) and register with the scope manager.
#include <corekit/ZyTypes.hpp>

class CZyString;

namespace ZyTraceLevel
{
constexpr unsigned char ERROR = 0x02;
constexpr unsigned char ENTER = 0x04;
constexpr unsigned char EXIT = 0x08;
constexpr unsigned char WARNING = 0x20;
constexpr unsigned char MESSAGE = 0x40;
} // namespace ZyTraceLevel

namespace ZyTraceMedia
{
constexpr unsigned char TRACE_CLIENT = 0x01;
constexpr unsigned char KERNEL_TRACE = 0x02;
constexpr unsigned char SYSLOG = 0x04;
constexpr unsigned char CONSOLE = 0x08;
constexpr unsigned char CONSOLE_SCOPE_NAME = 0x80;
} // namespace ZyTraceMedia

class CZyTraceScopeDef
{
public:
    CZyTraceScopeDef(const char* scope, const char* point);
    CZyTraceScopeDef(const char* scope, const char* point, unsigned char level);
    CZyTraceScopeDef(const char* scope, const char* point, unsigned char level, unsigned char media);
    ~CZyTraceScopeDef();
    CZyTraceScopeDef(const CZyTraceScopeDef&) = delete;
    CZyTraceScopeDef& operator=(const CZyTraceScopeDef&) = delete;

    CZyString getScopeName() const;
    int getScopeName(char* buffer, unsigned size) const;
    unsigned getScopeNameLength() const;

    // The switch bytes are read by emitting threads while the thread that
    // serves the trace channel changes them. Every access goes through these
    // relaxed atomic byte accesses: a plain byte load or store on the target,
    // no lock and no fence, so a trace point that is off still costs one
    // byte test.
    unsigned char getEffectiveLevel() const { return load(mEffectiveLevel); }
    bool isFlagSet(unsigned char mask) const { return (getEffectiveLevel() & mask) != 0; }
    unsigned char getLevel() const { return load(mLevel); }
    unsigned char getMedia() const { return load(mMedia); }
    void setMedia(unsigned char media) { store(mMedia, media); }
    unsigned char getAuxiliary() const { return load(mAuxiliary); }
    void setAuxiliary(unsigned char auxiliary) { store(mAuxiliary, auxiliary); }
    unsigned char getEnableMask() const { return load(mEnableMask); }

    // Sets the configured level and recomputes the effective level.
    void setLevel(unsigned char level)
    {
        store(mLevel, level);
        store(mEffectiveLevel, static_cast<unsigned char>(level & load(mEnableMask)));
    }
    void setEnableMask(unsigned char mask)
    {
        store(mEnableMask, mask);
        store(mEffectiveLevel, static_cast<unsigned char>(load(mLevel) & mask));
    }

    // Whether the scope's information went to the trace server since the
    // last reset; set by emitting threads, cleared by a command.
    bool isSent() const { return (load(mState) & STATE_SENT) != 0; }
    void markSent() const { __atomic_fetch_or(&mState, static_cast<unsigned char>(STATE_SENT), __ATOMIC_RELAXED); }
    void clearSent() { __atomic_fetch_and(&mState, static_cast<unsigned char>(~STATE_SENT), __ATOMIC_RELAXED); }

    enum
    {
        STATE_SENT = 0x01
    };

    // Fields are plain bytes; while other threads may trace, access the
    // switches through the accessors above.
    const char* mScopeName;
    const char* mPointName;
    unsigned char mLevel;
    unsigned char mMedia;
    unsigned char mAuxiliary;
    mutable unsigned char mState;
    unsigned short mIndex;
    unsigned char mEffectiveLevel;
    unsigned char mEnableMask;

private:
    static unsigned char load(const unsigned char& byte) { return __atomic_load_n(&byte, __ATOMIC_RELAXED); }
    static void store(unsigned char& byte, unsigned char value) { __atomic_store_n(&byte, value, __ATOMIC_RELAXED); }

    struct SDummyTag
    {
    };
    // The scope manager's dummy: never registered.
    CZyTraceScopeDef(SDummyTag, const char* name);
    void init(const char* scope, const char* point, unsigned char level, unsigned char media);
    friend class CZyTraceScopeManager;
};

extern "C"
{
    int isFlagSet(const void* def, int mask);
    int isMessageActive(const void* def);
    int isWarningActive(const void* def);
    int isErrorActive(const void* def);
    int isBlockActive(const void* def);
    void* createScopeDef(const char* scope, const char* point);
}

#endif
