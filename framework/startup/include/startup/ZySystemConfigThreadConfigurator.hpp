#ifndef STARTUP_ZYSYSTEMCONFIGTHREADCONFIGURATOR_HPP
#define STARTUP_ZYSYSTEMCONFIGTHREADCONFIGURATOR_HPP

// The thread configurator of a run: context ids and parameters of framework
// threads by name from the generated configuration, cached per context id
// on first use. Built anew for every run.
#include <runtime/ZyThreadParam.hpp>

#include <cstdint>

class CZySystemConfigThreadConfigurator : public IZyThreadConfigurator
{
public:
    CZySystemConfigThreadConfigurator();
    ~CZySystemConfigThreadConfigurator() override;

    // 32767 for a name the configuration does not give; a thread already
    // configured keeps its first parameters.
    unsigned short configureThread(char const* name);
    // Null for 32767 (silently) and for an id without parameters (asserted).
    ZyOSTypes::SZyThreadParam const* getThreadParam(unsigned short contextId) override;
    char const* getMappedThreadName(char const* name);

    unsigned short getContextID(char const* name) override { return configureThread(name); }
    char const* getThreadName(char const* name) override { return getMappedThreadName(name); }

private:
    CZySystemConfigThreadConfigurator(CZySystemConfigThreadConfigurator const&) = delete;
    CZySystemConfigThreadConfigurator& operator=(CZySystemConfigThreadConfigurator const&) = delete;

    struct SEntry
    {
        std::uint32_t valid;
        ZyOSTypes::SZyThreadParam param;
    };
    SEntry* mpCache;
    std::uint32_t mCount;
};

#endif
