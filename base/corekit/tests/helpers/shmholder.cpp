// Holds a referenced shared-memory object received in its stream form
// (hex in argv[1]) and reports the shared count; "drop" on stdin releases it.
#include <corekit/ZySharedMemory.hpp>
#include <corekit/ZyStream.hpp>

#include "../ZyVecStream.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using ZyCoreTest::CVecStream;
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)
    {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: %s HEX-STREAM-FORM\n", argv[0]);
        return argc == 2 ? 0 : 2;
    }
    std::vector<unsigned char> bytes;
    for (const char* p = argv[1]; p[0] && p[1]; p += 2)
    {
        unsigned int v = 0;
        std::sscanf(p, "%2x", &v);
        bytes.push_back(static_cast<unsigned char>(v));
    }
    CVecStream in(bytes);
    TZyRefCountPointer<CZyReferencedSharedMemory> held;
    in >> held;
    if (held.isNull())
    {
        std::printf("failed\n");
        return 1;
    }
    std::printf("count=%u data=%s size=%u\n", held->getSharedMemoryRefCount(),
                reinterpret_cast<const char*>(held->getDataPtr()), held->getSize());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "drop")
    {
    }
    std::printf("count=%u\n", held->getSharedMemoryRefCount());
    held = nullptr;
    std::printf("dropped\n");
    std::fflush(stdout);
    return 0;
}
