// The safe mode's DSYSHDDSafeModeAdmin server: requests go to the safe-mode
// service as input events; its outputs, callable on any thread, are carried
// out on the DSI thread.
#pragma once

#include <hddmgr_safemode/HMTCB.hpp>

#include <interfaces/DSYSHDDSafeModeAdminDSIStub.hpp>

#include <cstdint>

class CSMServiceImplLimited;

class CSMAdminServer : public CDSYSHDDSafeModeAdminDSIStub
{
public:
    enum
    {
        INTERNAL_EVENT_OUTPUT = 104,
    };
    enum EOutput
    {
        OUT_RESPONSE = 0,
        OUT_CURRENT = 1,
        OUT_PLANNED = 2,
    };
    // Registers itself in tcb.
    CSMAdminServer(const char* role, HMTCB& tcb);

    // Requests are answered with 1 while none is attached.
    void attachImplementation(CSMServiceImplLimited* impl) { mImpl = impl; }

    // Internal states and results; blocks a caller outside the DSI thread
    // until the DSI thread has sent.
    void respond(int cookie, int result);
    void setCurrent(int state);
    void setPlanned(int state);

    void requestControlHddSafeMode(tZyUInt32 state) override;
    void processInternalEvent(int event, void* data) override;

    // Interface values of the internal ones, and back.
    static uint32_t wireState(int state);
    static int internalState(uint32_t wire);
    static uint32_t wireResult(int result);

private:
    struct SOutput
    {
        int operation;
        int a;
        int b;
    };
    void output(const SOutput& o);
    void doOutput(const SOutput& o);
    HMTCB& mTcb;
    CSMServiceImplLimited* mImpl = nullptr;
};
