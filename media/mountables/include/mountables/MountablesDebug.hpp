// The service's trace-client debug commands. A command is read in the trace
// client's thread and travels as an event to the thread of the
// CMountablesDebug object, which sends its request through a proxy of the
// debug role there and frees the proxy again.
#pragma once

#include <interfaces/DSYSMountablesClientBase.hpp>

#include <runtime/ZyTypedEvent.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

class CMountablesDebugEvent : public TZyTypedEvent<CMountablesDebugEvent>
{
public:
    enum ECommand
    {
        CONSTRUCT,
        EJECT,
        SWITCH_POWER,
        GET_POWER_STATE,
        FOLLOW_BACK,
        GET_VOLUME_LABEL,
        REMOUNT_PATH
    };

    CMountablesDebugEvent(int command, int value, CZyString const& text) : mCommand(command), mValue(value), mText(text)
    {
    }

    int mCommand;
    int mValue;
    CZyString mText;

    static CZyClassID const sClassID;
};

class CMountablesDebug : public IZyTypedEventConsumer<CMountablesDebugEvent>
{
public:
    // In the thread that sends the requests; one at a time.
    CMountablesDebug();
    ~CMountablesDebug() override;

    void processEvent(CMountablesDebugEvent const& event) override;

    // The role of the commands from the available ones: the only one; of
    // several "Mountables" when it is there, else the first; none keeps
    // "Mountables".
    static CZyString chooseRole(TZyVector<CZyString> const& roles);

private:
    CMountablesDebug(CMountablesDebug const&) = delete;
    CMountablesDebug& operator=(CMountablesDebug const&) = delete;

    // Receives the responses: the client base's default handlers.
    class CConsumer : public CDSYSMountablesClientBase
    {
    public:
        CConsumer() : CDSYSMountablesClientBase("Mountables", true) {}
        void componentConnected(CZyProxyBase&) override {}
        void componentDisconnected(CZyProxyBase&) override {}
    };

    CZyString const& role();

    bool mRoleSettled;
    CZyString mRole;
    CConsumer mConsumer;
};
