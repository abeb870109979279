#ifndef SOMEIPORVEX_SOMEIPBASE_HPP
#define SOMEIPORVEX_SOMEIPBASE_HPP

// The SOME/IP library inside a framework process. The first SomeIPBase of a
// process reads the SOME/IP options ("-c FILE", "-v N", SOMEIP_CONFIG,
// SOMEIP_LOGGER_VERBOSITY), sets the library's loggers and, when there is a
// configuration, runs the library's dispatcher on the framework worker
// thread "SomeIPReceive" until stop or destruction. Later objects take over
// the first one's result.
//
// The library takes the framework's and the SOME/IP library's symbols from
// the process that loads it.

namespace SomeIP
{
class CDispatcher;
class CSomeIPProtocolAdapter;
} // namespace SomeIP

// The names of the two environment variables.
extern char const* someip_config_env;
extern char const* someip_verbose_env;

class SomeIPBase
{
public:
    SomeIPBase();
    virtual ~SomeIPBase();
    SomeIPBase(SomeIPBase const&) = delete;
    SomeIPBase& operator=(SomeIPBase const&) = delete;

    // Stops the dispatcher and joins "SomeIPReceive"; nothing when none runs.
    void stop();
    // Logs " SomeIP started %d" and gives the activated flag.
    bool isStarted();
    // Null while inactive.
    SomeIP::CSomeIPProtocolAdapter* getProtocolAdapter();
    SomeIP::CDispatcher* getCommEngine();

    class CZyPrivate;

private:
    CZyPrivate* d;
};

#endif
