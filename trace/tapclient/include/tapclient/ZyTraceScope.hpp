#ifndef TAPCLIENT_ZYTRACESCOPE_HPP
#define TAPCLIENT_ZYTRACESCOPE_HPP

// The trace point of a traced function. The level-tested calls are inline:
// a message whose level is off costs one byte test, no formatting, no call.
#include <tapclient/ZyTraceScopeDef.hpp>

class CZyTraceScope
{
public:
    explicit CZyTraceScope(const CZyTraceScopeDef& def) : mDef(&def) {}
    explicit CZyTraceScope(const CZyTraceScopeDef* def) : mDef(def) {}

    const CZyTraceScopeDef* getScopeDef() const { return mDef; }

    void sendMessage(const char* text) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::MESSAGE)
            sendText(ZyTraceLevel::MESSAGE, text);
    }
    void sendWarning(const char* text) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::WARNING)
            sendText(ZyTraceLevel::WARNING, text);
    }
    void sendError(const char* text) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::ERROR)
            sendText(ZyTraceLevel::ERROR, text);
    }

    // Templates forward to the C-variadic formatter only after the test, so
    // the argument list is never evaluated into a call when the level is off.
    template <class... A> void sendFormattedMessage(const char* format, A... args) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::MESSAGE)
            sendFormatted(ZyTraceLevel::MESSAGE, format, args...);
    }
    template <class... A> void sendFormattedWarning(const char* format, A... args) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::WARNING)
            sendFormatted(ZyTraceLevel::WARNING, format, args...);
    }
    template <class... A> void sendFormattedError(const char* format, A... args) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::ERROR)
            sendFormatted(ZyTraceLevel::ERROR, format, args...);
    }

    void sendMessageUnconditionally(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void sendWarningUnconditionally(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void sendErrorUnconditionally(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    // Ex forms: the identifier goes to the trace server by address (kind 40).
    template <class... A> void sendFormattedMessageEx(const char* identifier, const char* format, A... args) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::MESSAGE)
            sendFormattedEx(ZyTraceLevel::MESSAGE, identifier, format, args...);
    }
    void sendFormattedMessageEx(const char* identifier) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::MESSAGE)
            sendEx(ZyTraceLevel::MESSAGE, identifier);
    }
    template <class... A> void sendFormattedWarningEx(const char* identifier, const char* format, A... args) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::WARNING)
            sendFormattedEx(ZyTraceLevel::WARNING, identifier, format, args...);
    }
    void sendFormattedWarningEx(const char* identifier) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::WARNING)
            sendEx(ZyTraceLevel::WARNING, identifier);
    }
    template <class... A> void sendFormattedErrorEx(const char* identifier, const char* format, A... args) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::ERROR)
            sendFormattedEx(ZyTraceLevel::ERROR, identifier, format, args...);
    }
    void sendFormattedErrorEx(const char* identifier) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::ERROR)
            sendEx(ZyTraceLevel::ERROR, identifier);
    }
    template <class... A>
    void sendFormattedMessageEx(unsigned char level, const char* identifier, const char* format, A... args) const
    {
        if (mDef->getEffectiveLevel() & level)
            sendFormattedEx(level, identifier, format, args...);
    }
    void sendFormattedMessageEx(unsigned char level, const char* identifier) const
    {
        if (mDef->getEffectiveLevel() & level)
            sendEx(level, identifier);
    }

    void sendMessageUnconditionallyEx(const char* identifier, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    void sendMessageUnconditionallyEx(const char* identifier) const;
    void sendWarningUnconditionallyEx(const char* identifier, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    void sendWarningUnconditionallyEx(const char* identifier) const;
    void sendErrorUnconditionallyEx(const char* identifier, const char* format, ...) const
        __attribute__((format(printf, 3, 4)));
    void sendErrorUnconditionallyEx(const char* identifier) const;
    void sendMessageUnconditionallyEx(unsigned char level, const char* identifier, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));
    void sendMessageUnconditionallyEx(unsigned char level, const char* identifier) const;

    void sendHexArray(const unsigned char* data, unsigned length) const
    {
        if (mDef->getEffectiveLevel() & ZyTraceLevel::MESSAGE)
            sendHex(data, length);
    }

    // Callers test bit 0x04 / 0x08 first.
    void enter() const;
    void exit() const;
    void trySendScopeInfo() const;

    // Out-of-line halves of the inline calls above.
    void sendText(unsigned char level, const char* text) const;
    void sendFormatted(unsigned char level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    void sendFormattedEx(unsigned char level, const char* identifier, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));
    void sendEx(unsigned char level, const char* identifier) const;
    void sendHex(const unsigned char* data, unsigned length) const;

private:
    void enterExit(unsigned char level) const;

    const CZyTraceScopeDef* mDef;
};

extern "C"
{
    void dbgScopedError(void* def, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void dbgScopedWarning(void* def, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void dbgScopedMessage(void* def, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void dbgError(const char* format, ...) __attribute__((format(printf, 1, 2)));
    void dbgWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    void dbgMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
    void dbgScopedErrorEx(void* def, const char* identifier);
    void dbgScopedWarningEx(void* def, const char* identifier);
    void dbgScopedMessageEx(void* def, const char* identifier);
    void dbgScopedErrorEx2(void* def, const char* identifier, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    void dbgScopedWarningEx2(void* def, const char* identifier, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    void dbgScopedMessageEx2(void* def, const char* identifier, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    void dbgSetErrorHandler(void (*function)(const CZyTraceScopeDef& def, void* user), void* user);
}

#endif
