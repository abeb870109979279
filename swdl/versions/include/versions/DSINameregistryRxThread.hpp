#ifndef VERSIONS_DSINAMEREGISTRYRXTHREAD_HPP
#define VERSIONS_DSINAMEREGISTRYRXTHREAD_HPP

// The worker thread "NameregistryRxThread" of the interface-watch
// administrator: receives the name registry's match-change pulses on the
// administrator's channel and hands each to it, until the quit message.
#include <runtime/ZyWorkerThread.hpp>

class CDSIAdministratorStub;

class CDSINameregistryRxThread : public CZyWorkerThread
{
public:
    // The quit request: a message of QUIT_SIZE bytes whose 32-bit word at
    // QUIT_WORD_OFFSET is QUIT_WORD.
    enum
    {
        QUIT_SIZE = 40,
        QUIT_WORD_OFFSET = 24,
        QUIT_WORD = 6
    };

    explicit CDSINameregistryRxThread(CDSIAdministratorStub& owner);
    int execute() override;

private:
    CDSIAdministratorStub& mOwner;
    bool mQuit;
};

#endif
