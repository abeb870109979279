// A stand-in of the platform's link-status library, for tests only: each
// address answers what LINKSTATE_TEST_ANSWERS ("a.b.c.d=N,...") gives it,
// or the first line of the file LINKSTATE_TEST_ANSWERS_FILE (read at every
// query, so a test can change the answers of a running program), -1
// otherwise. With LINKSTATE_TEST_LOG set, every query appends a line
// "a.b.c.d <monotonic ms>" to that file. Built without the symbol
// (LINKSTATE_NO_SYMBOL) it has none.
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#ifndef LINKSTATE_NO_SYMBOL
extern "C" int CheckLinkStatus(unsigned int ip)
{
    if (const char* logPath = std::getenv("LINKSTATE_TEST_LOG"))
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        in_addr a{};
        a.s_addr = ip;
        std::ofstream(logPath, std::ios::app)
            << inet_ntoa(a) << " " << static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000 << "\n";
    }
    std::string all;
    if (const char* file = std::getenv("LINKSTATE_TEST_ANSWERS_FILE"))
        std::getline(std::ifstream(file), all);
    else if (const char* env = std::getenv("LINKSTATE_TEST_ANSWERS"))
        all = env;
    else
        return -1;
    size_t at = 0;
    while (at < all.size())
    {
        size_t end = all.find(',', at);
        if (end == std::string::npos)
            end = all.size();
        const std::string item = all.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq != std::string::npos && inet_addr(item.substr(0, eq).c_str()) == ip)
            return std::atoi(item.c_str() + eq + 1);
        at = end + 1;
    }
    return -1;
}
#else
extern "C" int LinkStateWithoutTheFunction()
{
    return 0;
}
#endif
