// Maps a shared-memory object with map2 once a start line arrives on stdin
// and prints whether this process created it.
#include <corekit/ZySharedMemory.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)
    {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: %s /NAME\n", argv[0]);
        return argc == 2 ? 0 : 2;
    }
    CZySharedMemory memory(argv[1], 4096);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    const bool created = memory.map2(false, true, false);
    std::printf("created=%d mapped=%d\n", created ? 1 : 0, memory.getAddress() != nullptr ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
