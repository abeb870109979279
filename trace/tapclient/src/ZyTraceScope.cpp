#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceFormat.hpp>
#include <tapclient/ZyTraceHelper.hpp>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
const int sTextSize = 400;

// Fixed 400-character buffer; an error or a null format gives "".
struct SText
{
    char buffer[sTextSize];
    SText(const char* format, va_list args)
    {
        buffer[0] = '\0';
        if (format != nullptr && ZyTraceFormat::format(buffer, sTextSize, format, args) < 0)
        {
            buffer[0] = '\0';
        }
    }
};

void route(unsigned char level, const char* text, const CZyTraceScopeDef* def, CZyTraceHelper* helper)
{
    switch (level)
    {
    case ZyTraceLevel::ERROR:
        helper->sendFormattedError(text, def);
        break;
    case ZyTraceLevel::WARNING:
        helper->sendFormattedWarning(text, def);
        break;
    default:
        helper->sendFormattedMsg(text, def);
        break;
    }
}

void unconditional(unsigned char level, const CZyTraceScopeDef* def, const char* format, va_list args)
{
    SText text(format, args);
    route(level, text.buffer, def, CZyTraceHelper::getInstancePtr());
}
} // namespace

void CZyTraceScope::sendText(unsigned char level, const char* text) const
{
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper != nullptr)
    {
        route(level, text, mDef, helper);
    }
}

void CZyTraceScope::sendFormatted(unsigned char level, const char* format, ...) const
{
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper == nullptr)
    {
        return;
    }
    va_list args;
    va_start(args, format);
    if (helper->sendFormattedToTraceClient(level, format, args, mDef))
    {
        va_end(args);
        return;
    }
    SText text(format, args);
    va_end(args);
    route(level, text.buffer, mDef, helper);
}

void CZyTraceScope::sendMessageUnconditionally(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    unconditional(ZyTraceLevel::MESSAGE, mDef, format, args);
    va_end(args);
}

void CZyTraceScope::sendWarningUnconditionally(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    unconditional(ZyTraceLevel::WARNING, mDef, format, args);
    va_end(args);
}

void CZyTraceScope::sendErrorUnconditionally(const char* format, ...) const
{
    va_list args;
    va_start(args, format);
    unconditional(ZyTraceLevel::ERROR, mDef, format, args);
    va_end(args);
}

void CZyTraceScope::sendFormattedEx(unsigned char level, const char* identifier, const char* format, ...) const
{
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper == nullptr)
    {
        return;
    }
    va_list args;
    va_start(args, format);
    SText text(format, args);
    va_end(args);
    helper->sendTraceMsgEx(level, identifier, text.buffer, mDef);
}

void CZyTraceScope::sendEx(unsigned char level, const char* identifier) const
{
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper != nullptr)
    {
        helper->sendTraceMsgEx(level, identifier, nullptr, mDef);
    }
}

#define ZY_UNCONDITIONAL_EX(name, lvl)                                                                                 \
    void CZyTraceScope::name(const char* identifier, const char* format, ...) const                                    \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        SText text(format, args);                                                                                      \
        va_end(args);                                                                                                  \
        CZyTraceHelper::getInstancePtr()->sendTraceMsgEx(lvl, identifier, text.buffer, mDef);                          \
    }                                                                                                                  \
    void CZyTraceScope::name(const char* identifier) const                                                             \
    {                                                                                                                  \
        CZyTraceHelper::getInstancePtr()->sendTraceMsgEx(lvl, identifier, nullptr, mDef);                              \
    }

ZY_UNCONDITIONAL_EX(sendWarningUnconditionallyEx, ZyTraceLevel::WARNING)
ZY_UNCONDITIONAL_EX(sendErrorUnconditionallyEx, ZyTraceLevel::ERROR)
ZY_UNCONDITIONAL_EX(sendMessageUnconditionallyEx, ZyTraceLevel::MESSAGE)
#undef ZY_UNCONDITIONAL_EX

void CZyTraceScope::sendMessageUnconditionallyEx(unsigned char level, const char* identifier, const char* format,
                                                 ...) const
{
    va_list args;
    va_start(args, format);
    SText text(format, args);
    va_end(args);
    CZyTraceHelper::getInstancePtr()->sendTraceMsgEx(level, identifier, text.buffer, mDef);
}

void CZyTraceScope::sendMessageUnconditionallyEx(unsigned char level, const char* identifier) const
{
    CZyTraceHelper::getInstancePtr()->sendTraceMsgEx(level, identifier, nullptr, mDef);
}

void CZyTraceScope::sendHex(const unsigned char* data, unsigned length) const
{
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper == nullptr || data == nullptr || length == 0)
    {
        return;
    }
    char line[sTextSize];
    snprintf(line, sizeof line, "HexArray: len = %d", static_cast<int>(length));
    helper->sendFormattedMsg(line, mDef);
    unsigned i = 0;
    for (; length - i >= 10; i += 10)
    {
        const unsigned char* p = data + i;
        snprintf(line, sizeof line, "%02X %02X %02X %02X %02X %02X %02X %02X %02X %02X", p[0], p[1], p[2], p[3], p[4],
                 p[5], p[6], p[7], p[8], p[9]);
        helper->sendFormattedMsg(line, mDef);
    }
    if (i < length)
    {
        int pos = 0;
        for (; i < length; ++i)
        {
            pos += snprintf(line + pos, sizeof line - static_cast<unsigned>(pos), i + 1 < length ? "%02X " : "%02X",
                            data[i]);
        }
        helper->sendFormattedMsg(line, mDef);
    }
}

void CZyTraceScope::enterExit(unsigned char level) const
{
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper == nullptr)
    {
        return;
    }
    if (mDef->mPointName == nullptr)
    {
        helper->sendTraceMsgEx(level, mDef->mScopeName, nullptr, mDef);
        return;
    }
    if (mDef->getMedia() >= 2)
    {
        char name[512];
        mDef->getScopeName(name, sizeof name);
        helper->sendTraceMsg(level, name, mDef);
    }
    else
    {
        helper->sendTraceMsg(level, nullptr, mDef);
    }
}

void CZyTraceScope::enter() const
{
    enterExit(ZyTraceLevel::ENTER);
}

void CZyTraceScope::exit() const
{
    const int saved = errno;
    enterExit(ZyTraceLevel::EXIT);
    errno = saved;
}

void CZyTraceScope::trySendScopeInfo() const
{
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper != nullptr && !mDef->isSent())
    {
        helper->sendScopeInfo(mDef);
    }
}

// --- C functions -------------------------------------------------------------

namespace
{
void scoped(unsigned char level, void* def, bool callHandler, const char* format, va_list args)
{
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper == nullptr)
    {
        return;
    }
    SText text(format, args);
    if (def == nullptr)
    {
        helper->sendTraceMsg(level, text.buffer);
        return;
    }
    const CZyTraceScopeDef* d = static_cast<const CZyTraceScopeDef*>(def);
    helper->sendTraceMsg(level, text.buffer, d);
    if (callHandler)
    {
        helper->callErrorHandler(d);
    }
}

void scopedEx(unsigned char level, void* def, const char* identifier, const char* format, va_list* args)
{
    CZyTraceHelper* helper = CZyTraceHelper::spThis;
    if (helper == nullptr || def == nullptr)
    {
        return;
    }
    const CZyTraceScopeDef* d = static_cast<const CZyTraceScopeDef*>(def);
    if (args == nullptr)
    {
        helper->sendTraceMsgEx(level, identifier, nullptr, d);
        return;
    }
    SText text(format, *args);
    helper->sendTraceMsgEx(level, identifier, text.buffer, d);
}
} // namespace

#define ZY_C_SCOPED(name, lvl, handler)                                                                                \
    extern "C" void name(void* def, const char* format, ...)                                                           \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        scoped(lvl, def, handler, format, args);                                                                       \
        va_end(args);                                                                                                  \
    }
ZY_C_SCOPED(dbgScopedError, ZyTraceLevel::ERROR, true)
ZY_C_SCOPED(dbgScopedWarning, ZyTraceLevel::WARNING, false)
ZY_C_SCOPED(dbgScopedMessage, ZyTraceLevel::MESSAGE, false)
#undef ZY_C_SCOPED

#define ZY_C_ANON(name, lvl)                                                                                           \
    extern "C" void name(const char* format, ...)                                                                      \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        scoped(lvl, nullptr, false, format, args);                                                                     \
        va_end(args);                                                                                                  \
    }
ZY_C_ANON(dbgError, ZyTraceLevel::ERROR)
ZY_C_ANON(dbgWarning, ZyTraceLevel::WARNING)
ZY_C_ANON(dbgMessage, ZyTraceLevel::MESSAGE)
#undef ZY_C_ANON

#define ZY_C_EX(name, name2, lvl)                                                                                      \
    extern "C" void name(void* def, const char* identifier)                                                            \
    {                                                                                                                  \
        scopedEx(lvl, def, identifier, nullptr, nullptr);                                                              \
    }                                                                                                                  \
    extern "C" void name2(void* def, const char* identifier, const char* format, ...)                                  \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        scopedEx(lvl, def, identifier, format, &args);                                                                 \
        va_end(args);                                                                                                  \
    }
ZY_C_EX(dbgScopedErrorEx, dbgScopedErrorEx2, ZyTraceLevel::ERROR)
ZY_C_EX(dbgScopedWarningEx, dbgScopedWarningEx2, ZyTraceLevel::WARNING)
ZY_C_EX(dbgScopedMessageEx, dbgScopedMessageEx2, ZyTraceLevel::MESSAGE)
#undef ZY_C_EX

extern "C" void dbgSetErrorHandler(void (*function)(const CZyTraceScopeDef& def, void* user), void* user)
{
    CZyTraceHelper::getInstancePtr()->setErrorHandler(function, user);
}
