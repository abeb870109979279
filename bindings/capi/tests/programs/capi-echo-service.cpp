// The service of the echo pair: publishes the echo interface under each
// instance it is given, answers every echo and then fires the broadcast and
// changes the attribute to the number of echoes so far. Prints "registered
// ADDRESS 0|1" per instance, "ready", and "echo TEXT" per request. Commands
// on stdin: "register ADDRESS", "unregister ADDRESS", "quit".
#include "EchoProgram.hpp"

#include <capitest/CapiEcho.hpp>

#include <capi_runtime/Runtime.hpp>

#include <atomic>
#include <cstring>
#include <vector>

namespace
{
char const* const kUsage = "usage: %s [--instance ID]... [--mainloop] [--silent]\n"
                           "Publishes the echo interface (default instance capi.echo) through the\n"
                           "CommonAPI binding; --silent leaves every echo unanswered.\n";

class CEchoStub : public capitest::CapiEchoStub
{
public:
    explicit CEchoStub(bool silent) : mSilent(silent), mCount(0) {}

    void echo(std::string const& text, EchoReply reply) override
    {
        capitest::say("echo %s", text.c_str());
        if (mSilent)
            return;
        std::uint32_t const n = ++mCount;
        reply(text);
        fireTick(n);
        setCounter(n);
    }

private:
    bool const mSilent;
    std::atomic<std::uint32_t> mCount;
};

std::string const kAddressPrefix = std::string("local:") + capitest::kInterfaceId + ":";
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> instances;
    bool mainLoop = false;
    bool silent = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--instance") == 0 && i + 1 < argc)
            instances.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--mainloop") == 0)
            mainLoop = true;
        else if (std::strcmp(argv[i], "--silent") == 0)
            silent = true;
        else
            return capitest::helpOrBadOption(argv[0], argv[i], kUsage);
    }
    if (instances.empty())
        instances.push_back("capi.echo");

    std::shared_ptr<CommonAPI::Runtime> const runtime = CommonAPI::Runtime::load("DSI");
    if (!runtime)
        return capitest::noMiddleware(argv[0]);
    capitest::CProgramLoop loop(mainLoop);
    std::shared_ptr<CommonAPI::Factory> factory = runtime->createFactory(loop.context());
    std::shared_ptr<CommonAPI::ServicePublisher> const publisher = runtime->getServicePublisher();
    // One stub per instance: a stub fires through the adapter of its own instance.
    auto const publish = [&](std::string const& address)
    {
        bool const ok = publisher->registerService(std::make_shared<CEchoStub>(silent), address, factory);
        capitest::say("registered %s %d", address.c_str(), ok ? 1 : 0);
    };
    for (std::string const& id : instances)
        publish(kAddressPrefix + id);
    capitest::say("ready");
    loop.run(
        [&](std::string const& line)
        {
            if (line.compare(0, 9, "register ") == 0)
                publish(line.substr(9));
            else if (line.compare(0, 11, "unregister ") == 0)
                capitest::say("unregistered %s %d", line.c_str() + 11,
                              publisher->unregisterService(line.substr(11)) ? 1 : 0);
            else
                capitest::say("unknown command %s", line.c_str());
        });
    for (std::string const& id : instances)
        publisher->unregisterService(kAddressPrefix + id);
    factory.reset();
    capitest::say("stopped");
    return 0;
}
