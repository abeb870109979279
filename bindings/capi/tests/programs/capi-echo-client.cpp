// The client of the echo pair: builds its proxy from a CommonAPI address and
// calls echo every --interval ms (2000 by default, 0: never), printing
// "round trip N in X ms" for each answer, "tick N" for each broadcast and
// "counter N" for each change of the attribute. Prints "ready" once the proxy
// is built, "available"/"unavailable" as the service comes and goes. Commands
// on stdin: "echo TEXT", "alive ADDRESS", "aliveasync ADDRESS", "instances
// SERVICE", "listen" (a further status listener), "blocking" (waits until
// the service is available), "quit".
#include "EchoProgram.hpp"

#include <capitest/CapiEcho.hpp>

#include <capi_runtime/Runtime.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// Runs an echo client on up to three threads. The main thread runs the poll loop or waits, a
// reader thread inside loop.run carries out the commands from stdin, and an optional caller thread
// sends a ping at each interval. They share the proxy and the loop by reference, so the caller is
// joined before the proxy is released. Output goes through say, whose mutex keeps lines from
// mixing.
char const* const kUsage = "usage: %s [--address ADDRESS] [--interval MS] [--mainloop]\n"
                           "Calls the echo service (default local:capi.CapiEcho:capi.echo) through the\n"
                           "CommonAPI binding.\n";

char const* callStatusName(CommonAPI::CallStatus status)
{
    switch (status)
    {
    case CommonAPI::CallStatus::SUCCESS:
        return "ok";
    case CommonAPI::CallStatus::NOT_AVAILABLE:
        return "not-available";
    case CommonAPI::CallStatus::REMOTE_ERROR:
        return "remote-error";
    default:
        // Any status without a name of its own is printed as failed.
        return "failed";
    }
}
} // namespace

int main(int argc, char** argv)
{
    std::string address = std::string("local:") + capitest::kInterfaceId + ":capi.echo";
    int interval = 2000;
    bool mainLoop = false;
    for (int i = 1; i < argc; ++i)
    {
        // An option that lacks its value fails the i + 1 < argc test and ends up in
        // helpOrBadOption: a trailing "--address" is reported as unknown and the program exits
        // with 2.
        if (std::strcmp(argv[i], "--address") == 0 && i + 1 < argc)
            address = argv[++i];
        else if (std::strcmp(argv[i], "--interval") == 0 && i + 1 < argc)
            interval = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--mainloop") == 0)
            mainLoop = true;
        else
            return capitest::helpOrBadOption(argv[0], argv[i], kUsage);
    }

    std::shared_ptr<CommonAPI::Runtime> const runtime = CommonAPI::Runtime::load("DSI");
    if (!runtime)
        return capitest::noMiddleware(argv[0]);
    capitest::CProgramLoop loop(mainLoop);
    // The context is null without --mainloop; the loop object then only waits for the end of
    // input.
    std::shared_ptr<CommonAPI::Factory> factory = runtime->createFactory(loop.context());
    std::shared_ptr<capitest::CapiEchoProxyBase> proxy = factory->buildProxy<capitest::CapiEchoProxyBase>(address);
    if (!proxy)
    {
        std::fprintf(stderr, "%s: no proxy for '%s'\n", argv[0], address.c_str());
        return 1;
    }
    // The listeners are in place before "ready" is printed. Returning RETAIN keeps each
    // subscription for further events.
    proxy->getProxyStatusEvent().subscribe(
        [](CommonAPI::AvailabilityStatus const& status)
        {
            capitest::say("%s", capitest::statusName(status));
            return CommonAPI::SubscriptionStatus::RETAIN;
        });
    proxy->getTickEvent().subscribe(
        [](std::uint32_t const& count)
        {
            capitest::say("tick %u", count);
            return CommonAPI::SubscriptionStatus::RETAIN;
        });
    proxy->getCounterChangedEvent().subscribe(
        [](std::uint32_t const& value)
        {
            capitest::say("counter %u", value);
            return CommonAPI::SubscriptionStatus::RETAIN;
        });
    capitest::say("ready %s", proxy->getAddress().c_str());

    // Declared outside the if so that it can be joined at the end; with no interval it stays empty
    // and is not joinable.
    std::thread caller;
    if (interval > 0)
    {
        caller = std::thread(
            [&]
            {
                // The wait comes first, so with 2000 the first ping leaves after about two
                // seconds, and a stop ends the wait at once. Pings don't wait for earlier answers,
                // so several can be outstanding.
                for (unsigned n = 1; !loop.waitStopped(interval); ++n)
                {
                    auto const start = std::chrono::steady_clock::now();
                    std::string const text = "ping " + std::to_string(n);
                    proxy->echoAsync(
                        text,
                        [n, start](CommonAPI::CallStatus const& status, std::string const& answer)
                        {
                            // n and start are captured by value, since the answer may arrive when
                            // the loop has moved on to another ping. The time is also measured for
                            // failed calls.
                            double const ms =
                                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                                    .count();
                            if (status == CommonAPI::CallStatus::SUCCESS)
                                capitest::say("round trip %u '%s' in %.2f ms", n, answer.c_str(), ms);
                            else
                                capitest::say("round trip %u %s after %.2f ms", n, callStatusName(status), ms);
                        });
                }
            });
    }
    loop.run(
        [&](std::string const& line)
        {
            // The space is part of each prefix: "aliveasync X" does not match "alive " because its
            // sixth character is an a, and a bare "echo" is an unknown command.
            if (line.compare(0, 5, "echo ") == 0)
                proxy->echoAsync(line.substr(5), [](CommonAPI::CallStatus const& status, std::string const& answer)
                                 { capitest::say("echo %s %s", callStatusName(status), answer.c_str()); });
            else if (line.compare(0, 6, "alive ") == 0)
                capitest::say("alive %s %d", line.c_str() + 6, factory->isServiceInstanceAlive(line.substr(6)) ? 1 : 0);
            else if (line.compare(0, 11, "aliveasync ") == 0)
            {
                // Copied for the callback, which may run after this line of input is gone.
                std::string const queried = line.substr(11);
                factory->isServiceInstanceAliveAsync(
                    [queried](bool alive) { capitest::say("aliveasync %s %d", queried.c_str(), alive ? 1 : 0); },
                    queried);
            }
            else if (line.compare(0, 10, "instances ") == 0)
            {
                std::vector<std::string> found = factory->getAvailableServiceInstances(line.substr(10), "local");
                // Sorted so that the printed line does not depend on the order in which the
                // instances were found.
                std::sort(found.begin(), found.end());
                std::string joined;
                for (std::string const& f : found)
                    joined += (joined.empty() ? "" : " ") + f;
                capitest::say("instances %s", joined.c_str());
            }
            else if (line == "blocking")
                capitest::say("blocking %d", proxy->isAvailableBlocking() ? 1 : 0);
            else if (line == "listen")
            {
                // Every "listen" adds one more subscription: after two of them, a status change
                // prints two "listener" lines.
                proxy->getProxyStatusEvent().subscribe(
                    [](CommonAPI::AvailabilityStatus const& status)
                    {
                        capitest::say("listener %s", capitest::statusName(status));
                        return CommonAPI::SubscriptionStatus::RETAIN;
                    });
                capitest::say("listen done");
            }
            else
                capitest::say("unknown command %s", line.c_str());
        });
    // loop.run returns only after the stop flag is set, so the caller's wait ends and the join
    // completes. It must precede the reset below, as the thread still uses proxy.
    if (caller.joinable())
        caller.join();
    proxy.reset();
    factory.reset();
    capitest::say("stopped");
    return 0;
}
