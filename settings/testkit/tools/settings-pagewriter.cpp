// Test writer of the settings page: writes one page image holding the adjust
// block read from a file (2036 bytes; an empty file leaves it out) and the
// items given as ID=HEX (item id and value bytes in hex), as the page writer
// does, under the write lock, and prints "written".
//
//   settings_pagewriter <page> <lock> <block file> [ID=HEX]...
#include <pagemirror/SysetPageBld.h>
#include <pagemirror/SysetPageUpd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// "80260001=05": false when it is not of that form.
bool parseItem(const char* arg, uint32_t& id, std::vector<uint8_t>& value)
{
    const char* eq = std::strchr(arg, '=');
    if (!eq || eq == arg)
        return false;
    char* end = nullptr;
    const std::string idText(arg, eq);
    const unsigned long v = std::strtoul(idText.c_str(), &end, 16);
    if (*end || v > 0xFFFFFFFFul)
        return false;
    id = (uint32_t)v;
    const std::string hex(eq + 1);
    if (hex.size() % 2)
        return false;
    value.clear();
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        const std::string two = hex.substr(i, 2);
        const unsigned long b = std::strtoul(two.c_str(), &end, 16);
        if (*end)
            return false;
        value.push_back((uint8_t)b);
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))
    {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: %s <page> <lock> <block file> [ID=HEX]...\n", argv[0]);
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
    if (SysetPageBld_init(&ctx, (uint32_t)(argc - 3)) != 0 ||
        (!block.empty() && SysetPageBld_setItem(&ctx, 0x800007F4u, block.data(), 2036) != 0))
        return 2;
    for (int i = 4; i < argc; ++i)
    {
        uint32_t id = 0;
        std::vector<uint8_t> value;
        if (!parseItem(argv[i], id, value))
        {
            std::fprintf(stderr, "pagewriter: bad item '%s' (ID=HEX)\n", argv[i]);
            return 1;
        }
        if (SysetPageBld_setItem(&ctx, id, value.data(), (uint32_t)value.size()) != 0)
            return 2;
    }
    SysetPageBld_release(&ctx);
    if (SysetPageUpd_createPage(argv[1]) < 0 || SysetPageUpd_attachShMemInternal(argv[1], argv[2]) != 0 ||
        SysetPageUpd_write(image.data()) != 0)
        return 3;
    std::printf("written\n");
    return 0;
}
