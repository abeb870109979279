// The flash driver devf-generic of a test's world on an image the test
// wrote: "/dev/fs0" of 2 MiB is served from it.
#pragma once

#include <plat/test/World.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace versions_test
{
typedef std::vector<unsigned char> tBytes;

inline void writeBytes(std::string const& path, tBytes const& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void put(tBytes& to, std::size_t at, std::string const& bytes)
{
    std::copy(bytes.begin(), bytes.end(), to.begin() + static_cast<long>(at));
}

// Null when the driver did not come up.
inline std::unique_ptr<plat::test::Process> startFlashDriver(plat::test::World& world, tBytes const& image)
{
    std::string const root = world.fsRoot("local");
    std::filesystem::create_directories(root + "/etc/devsim");
    std::ofstream(root + "/etc/devsim/nor.layout")
        << "device flash /dev/fs0 size=0x200000 unit=0x10000 image=/var/devsim/fs0.img\n";
    writeBytes(root + "/var/devsim/fs0.img", image);
    std::unique_ptr<plat::test::Process> flash = world.spawn("local", {"devf-generic", "-r"});
    if (!flash->expect("ready"))
        return nullptr;
    return flash;
}
} // namespace versions_test
