#ifndef PERSISTENCY_PROCESSBOOT_HPP
#define PERSISTENCY_PROCESSBOOT_HPP

// The first process of the service: publishes the start-up settings (state
// Unknown, default profile, profile count) and applies the start-up state.
#include <persistency/Process.hpp>

class CProcessBoot : public CProcess
{
public:
    static constexpr std::uint32_t kKind = 0x200u;
    CProcessBoot();
    void doStart() override;
};

#endif
