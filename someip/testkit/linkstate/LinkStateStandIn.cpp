// A stand-in of the platform's link-status library, for tests only: each
// address answers what LINKSTATE_TEST_ANSWERS ("a.b.c.d=N,...") gives it,
// -1 otherwise. Built without the symbol (LINKSTATE_NO_SYMBOL) it has none.
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef LINKSTATE_NO_SYMBOL
extern "C" int CheckLinkStatus(unsigned int ip)
{
    const char* env = std::getenv("LINKSTATE_TEST_ANSWERS");
    if (!env)
        return -1;
    std::string all(env);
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
