#ifndef TESTKIT_CONFIGQUERY_HPP
#define TESTKIT_CONFIGQUERY_HPP

// What a program's generated configuration hands out for a thread name, asked
// as the component reference (thread, index) would ask it: in a thread of
// that context, or outside the framework's threads for 32767. For the tests
// of a process description, which link its generated configuration.
#include <testkit/FrameworkTest.hpp>

#include <startup/ZyGeneratedConfig.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThreadParam.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace fwtest
{
inline CZyThreadParam const* threadParamOf(unsigned short thread, std::uint32_t index, char const* name)
{
    CZyThreadParam const* param = reinterpret_cast<CZyThreadParam const*>(1);
    auto const query = [&]
    {
        CZyComponentReferenceSingleton::setComponentReference(index << 16 | thread);
        param = ZySystemConfig::getThreadParam(name);
    };
    if (thread == 32767)
        std::thread(query).join();
    else if (!runInThread(thread, query))
        ADD_FAILURE() << "no dispatcher for context id " << thread;
    return param;
}
} // namespace fwtest

#endif
