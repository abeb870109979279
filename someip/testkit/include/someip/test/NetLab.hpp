// Several hosts for one test: network namespaces held by child processes
// (they die with the test), each joined to a bridge through a veth pair.
// The bridge lives in a private lab namespace; the machine's own namespace
// is never touched. Host n (from 1) has 10.209.0.n/24 on "eth0", loopback
// up and the route 224.0.0.0/4 on its veth. Needs root.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace SomeIP
{
namespace test
{

class NetLab
{
public:
    explicit NetLab(int hosts);
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // Empty when the lab stands; else why not ("needs root: creates network
    // namespaces" or the failing ip command's error), for GTEST_SKIP.
    const std::string& error() const { return mError; }

    static std::string address(int host);
    // In network byte order.
    static uint32_t ip(int host);
    pid_t holder(int host) const;
    // argv run inside host n (through nsenter), for World::spawn.
    std::vector<std::string> wrap(int host, const std::vector<std::string>& argv) const;

    // The calling thread works in host n while this lives: sockets made
    // then stay in that host.
    class Inside
    {
    public:
        Inside(const NetLab& lab, int host);
        ~Inside();
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
        bool ok() const { return mOk; }

    private:
        int mOld = -1;
        bool mOk = false;
    };

private:
    pid_t startHolder();
    // Runs ip with args in the namespace of pid; false with mError set.
    bool ipIn(pid_t ns, const std::vector<std::string>& args);

    std::string mError;
    pid_t mLab = -1;
    std::vector<pid_t> mHosts;
};

} // namespace test
} // namespace SomeIP
