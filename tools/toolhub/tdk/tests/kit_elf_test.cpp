// The kit's dynamic-symbol reader over files and loaded images.
#include <toolhub/ElfSymbols.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <link.h>
#include <string>
#include <vector>

namespace
{

// Checks that the kit lists the defined dynamic symbols of an ELF object by three routes: from a
// path, from a byte buffer and from the image the loader has mapped. Test libraries are looked up
// in the directory named by ZY_LIB_DIR, or in the current directory when it is unset. The damaged
// inputs are mostly made from one good library read whole into memory. The image test must load
// its library before it walks the loader's list, and may close it only after the last read of the
// mapped bytes.
std::string kitLib(const char* name)
{
    const char* d = getenv("ZY_LIB_DIR");
    return std::string(d ? d : ".") + "/" + name;
}

bool has(const std::vector<std::string>& v, const std::string& s)
{
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::vector<uint8_t> bytesOf(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST(KitElf, FileSymbolsAreTheDefinedExports)
{
    std::vector<std::string> names;
    ASSERT_TRUE(toolkit::elfDynamicSymbolsOfFile(kitLib("libthtest.so").c_str(), names));
    for (const char* e : {"plugin_cb_main", "plugin_cb_help", "plugin_cb_version", "plugin_cb_stop",
                          "plugin_cb_trigger", "plugin_cb_set_callback_function", "plugin_cb_monitor_activate"})
        EXPECT_TRUE(has(names, e)) << e;
    EXPECT_FALSE(has(names, "malloc")); // imported, not defined
    // The vector goes in again without being cleared, so the absence of plugin_cb_main below also
    // shows that a call replaces old contents.
    ASSERT_TRUE(toolkit::elfDynamicSymbolsOfFile(kitLib("libthlib.so").c_str(), names));
    EXPECT_TRUE(has(names, "thlib_value"));
    EXPECT_FALSE(has(names, "plugin_cb_main"));
}

TEST(KitElf, DamagedFilesAreRefused)
{
    const std::vector<uint8_t> good = bytesOf(kitLib("libthlib.so"));
    // An unreadable file comes back as an empty vector; stopping here keeps the header copies
    // below inside the buffer.
    ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
    std::vector<std::string> names;
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"text", {'n', 'o', 't', ' ', 'e', 'l', 'f'}});
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + sizeof(Elf64_Ehdr))});
    std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
    cases.push_back({"cut in half", cut}); // section headers lie at the end
    std::vector<uint8_t> bad_shoff = good;
    Elf64_Ehdr eh;
    memcpy(&eh, good.data(), sizeof eh);
    // This is 0xfffffffffffffff7. Adding one 64-byte section header wraps round to 0x37, so a
    // bounds check that simply adds offset and size would let it pass.
    eh.e_shoff = ~0ull - 8;
    memcpy(bad_shoff.data(), &eh, sizeof eh);
    cases.push_back({"section offset past the end", bad_shoff});
    for (const Case& c : cases)
        EXPECT_FALSE(toolkit::elfDynamicSymbols(c.bytes.data(), c.bytes.size(), names)) << c.what;
}

struct Found
{
    std::string wanted;
    const uint8_t* start = nullptr;
    size_t size = 0;
};

int findImage(dl_phdr_info* info, size_t, void* arg)
{
    Found* f = static_cast<Found*>(arg);
    const std::string name = info->dlpi_name ? info->dlpi_name : "";
    // Compares the end of the loaded path only. The leading slash in the wanted name keeps a
    // library such as "xlibthtest.so" from matching.
    if (name.size() < f->wanted.size() || name.compare(name.size() - f->wanted.size(), f->wanted.size(), f->wanted))
        return 0;
    uint64_t lo = ~0ull, hi = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
        {
            // Address minus file offset is where file offset 0 would lie. A segment at 0x2e10 with
            // offset 0x1e10 gives 0x1000, one at 0 with offset 0 gives 0, and the minimum is kept.
            lo = std::min<uint64_t>(lo, info->dlpi_phdr[i].p_vaddr - info->dlpi_phdr[i].p_offset);
            hi = std::max<uint64_t>(hi, info->dlpi_phdr[i].p_vaddr + info->dlpi_phdr[i].p_memsz);
        }
    f->start = reinterpret_cast<const uint8_t*>(info->dlpi_addr + lo);
    f->size = size_t(hi - lo);
    return 1;
}

TEST(KitElf, LoadedImageSymbols)
{
    void* h = dlopen(kitLib("libthtest.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, h) << dlerror();
    Found f;
    f.wanted = "/libthtest.so";
    dl_iterate_phdr(findImage, &f);
    ASSERT_NE(nullptr, f.start);
    std::vector<std::string> names;
    EXPECT_TRUE(toolkit::elfDynamicSymbolsOfImage(f.start, f.size, names));
    EXPECT_TRUE(has(names, "plugin_cb_main"));
    EXPECT_TRUE(has(names, "plugin_cb_monitor_activate"));
    // 16 bytes hold only the identification part of the 64-byte ELF header, so the size given must
    // be respected although more is mapped.
    EXPECT_FALSE(toolkit::elfDynamicSymbolsOfImage(f.start, 16, names));
    dlclose(h);
}

} // namespace
