// Test writer of the settings page: writes one page image holding the adjust
// block read from a file (2036 bytes; an empty file leaves it out) as the
// page writer does, under the write lock, and prints "written".
//
//   settings_tools_pagewriter <page> <lock> <block file>
#include <pagemirror/SysetPageBld.h>
#include <pagemirror/SysetPageUpd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))
    {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: %s <page> <lock> <block file>\n", argv[0]);
        return argc == 2 ? 0 : 1;
    }
    std::ifstream in(argv[3], std::ios::binary);
    const std::vector<uint8_t> block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!block.empty() && block.size() != 2036)
    {
        std::fprintf(stderr, "pagewriter: '%s' holds %zu bytes, not 2036\n", argv[3], block.size());
        return 1;
    }
    std::vector<uint8_t> image(8192);
    SysetPageBld_Context ctx{image.data(), 8192, std::malloc, std::free, nullptr};
    if (SysetPageBld_init(&ctx, 1) != 0 ||
        (!block.empty() && SysetPageBld_setItem(&ctx, 0x800007F4u, block.data(), 2036) != 0))
        return 2;
    SysetPageBld_release(&ctx);
    if (SysetPageUpd_createPage(argv[1]) < 0 || SysetPageUpd_attachShMemInternal(argv[1], argv[2]) != 0 ||
        SysetPageUpd_write(image.data()) != 0)
        return 3;
    std::printf("written\n");
    return 0;
}
