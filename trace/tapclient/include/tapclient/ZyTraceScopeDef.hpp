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
}

namespace ZyTraceMedia
{
    constexpr unsigned char TRACE_CLIENT = 0x01;
    constexpr unsigned char KERNEL_TRACE = 0x02;
    constexpr unsigned char SYSLOG = 0x04;
    constexpr unsigned char CONSOLE = 0x08;
    constexpr unsigned char CONSOLE_SCOPE_NAME = 0x80;
}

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

    bool isFlagSet(unsigned char mask) const { return (mEffectiveLevel & mask) != 0; }

    // Sets the configured level and recomputes the effective level.
    void setLevel(unsigned char level)
    {
        mLevel = level;
        mEffectiveLevel = static_cast<unsigned char>(level & mEnableMask);
    }
    void setEnableMask(unsigned char mask)
    {
        mEnableMask = mask;
        mEffectiveLevel = static_cast<unsigned char>(mLevel & mask);
    }

    enum
    {
        STATE_SENT = 0x01
    };

    // Fields are plain bytes: emitting threads read them without locks.
    const char* mScopeName;
    const char* mPointName;
    unsigned char mLevel;
    unsigned char mMedia;
    unsigned char mAuxiliary;
    unsigned char mState;
    unsigned short mIndex;
    unsigned char mEffectiveLevel;
    unsigned char mEnableMask;

private:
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
