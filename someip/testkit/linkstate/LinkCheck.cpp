// someip-linkcheck: prints the library's interface and address checks for
// the given addresses, each checked twice (the link-status library is bound
// once per process), one line per address.
#include <someip/InterfaceChecks.hpp>
#include <someip/Logger.hpp>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace
{

// Hands rc back so that main can return the call directly: 0 on stdout for help, 2 on stderr for a
// bad command line.
int usage(FILE* to, int rc)
{
    std::fprintf(to, "usage: someip-linkcheck [-h] [--] ADDRESS...\n"
                     "  prints \"ADDRESS up=U exists=E\" for each IPv4 address\n");
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    if (argc > 1 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")))
        return usage(stdout, 0);
    // Only the first argument is looked at as an option. After "--" the addresses start at index
    // 2, and "--" alone falls through to the usage error.
    if (argc > 1 && !std::strcmp(argv[1], "--"))
        first = 2;
    else if (argc > 1 && argv[1][0] == '-')
    {
        std::fprintf(stderr, "someip-linkcheck: unknown option %s\n", argv[1]);
        return usage(stderr, 2);
    }
    if (first >= argc)
        return usage(stderr, 2);
    SomeIP::CLogger::init(std::cerr, 4);
    for (int i = first; i < argc; ++i)
    {
        in_addr a;
        // Addresses are parsed as they are reached, so a malformed third one ends the run with 2
        // after two lines were printed.
        if (inet_pton(AF_INET, argv[i], &a) != 1)
        {
            std::fprintf(stderr, "someip-linkcheck: not an IPv4 address: %s\n", argv[i]);
            return 2;
        }
        const bool up = SomeIP::isInterfaceUp(a.s_addr);
        const bool exists = SomeIP::ipAddressExists(a.s_addr);
        const bool again = SomeIP::isInterfaceUp(a.s_addr);
        std::printf("%s up=%d exists=%d again=%d\n", argv[i], up, exists, again);
    }
    std::fflush(stdout);
    // Success means that each address was parsed and checked, not that its interface is up.
    return 0;
}
