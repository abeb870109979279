#ifndef MODEL_ZYAPPEXCEPTIONHANDLER_HPP
#define MODEL_ZYAPPEXCEPTIONHANDLER_HPP

// Turns the signals taken by the start-up thread's wait into terminate
// request events to the root thread.
#include <runtime/ZyProcessAdmin.hpp>

#include <cstdint>

class CZyAppExceptionHandler : public CZyProcessAdmin::IZyExceptionHandler
{
public:
    CZyAppExceptionHandler(std::uint16_t rootContextId, int& errorState);

    void onInterrupted() override;
    void onTerminateRequest() override;
    void onPowerFail() override;
    // A non-zero code becomes the start-up's error state.
    void onOSError(int code) override;

private:
    std::uint16_t mRootContextId;
    int& mErrorState;
};

#endif
