#ifndef TESTKIT_SCRIPTROOT_HPP
#define TESTKIT_SCRIPTROOT_HPP

// The root component of a test program driven by a script on standard
// input. Its driver lives on the component's thread; a plain thread reads
// the script and hands each line over as an event, so that every command
// runs in the component's thread. Empty lines and lines starting with '#'
// are skipped; the end of the script or "quit" ends the program. Header
// only: the programs that use it need no test library.
#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <runtime/ZyThread.hpp>
#include <runtime/ZyTypedEvent.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fwtest
{
// One line on standard output, whole and flushed, from any thread: the
// answers a script program prints.
inline void sayLine(std::string const& line)
{
    static std::mutex sLock;
    std::lock_guard<std::mutex> g(sLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// One line of the script, from the input thread to the component's thread;
// an empty line is the end of the script.
class CScriptLineEvent : public TZyTypedEvent<CScriptLineEvent>
{
public:
    explicit CScriptLineEvent(std::string const& text) : line(text) {}
    static inline CZyClassID const sClassID{"CScriptLineEvent"};
    std::string line;
};

// Reads the script in a plain thread: one event a line to the event
// thread, and an empty line at its end (or "quit").
inline std::thread readScriptInput(unsigned short thread)
{
    return std::thread(
        [thread]
        {
            std::string line;
            while (std::getline(std::cin, line) && line != "quit")
            {
                if (!line.empty() && line[0] != '#')
                {
                    (new CScriptLineEvent(line))->send(thread);
                }
            }
            (new CScriptLineEvent(std::string()))->send(thread);
        });
}

// Driver: default-constructible, with command(std::string const&). say
// prints "ready" once the driver exists.
template <class Driver>
class TScriptRoot : public CZyComponent,
                    public ZyApplication::CZyRootServiceStub,
                    public IZyTypedEventConsumer<CScriptLineEvent>
{
public:
    explicit TScriptRoot(void (*say)(std::string const&)) : mSay(say) {}

    ~TScriptRoot() override
    {
        CScriptLineEvent::removeListener(*this);
        if (mInput.joinable())
        {
            mInput.detach();
        }
    }

    void bootApplication(CZyBootParameter const&) override
    {
        CScriptLineEvent::addListener(*this);
        mDriver.reset(new Driver);
        mSay("ready");
        mInput = readScriptInput(CZyThread::currentContextID());
    }

    void processEvent(CScriptLineEvent const& event) override
    {
        if (event.line.empty())
        {
            mDriver.reset();
            ZyApplication::shutdown(0);
            return;
        }
        if (mDriver)
        {
            mDriver->command(event.line);
        }
    }

private:
    void (*mSay)(std::string const&);
    std::unique_ptr<Driver> mDriver;
    std::thread mInput;
};
} // namespace fwtest

#endif
