// Every seed of the fuzz corpus through the fuzz target, as an ordinary test.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The fuzz target itself, linked in and called directly without the fuzzing engine.
extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);

TEST(ContainerFuzzCorpus, EverySeedReadsWithoutFault)
{
    DIR* const dir = opendir(DMS_FUZZ_CORPUS);
    ASSERT_NE(dir, nullptr) << DMS_FUZZ_CORPUS;
    int seeds = 0;
    while (dirent* const entry = readdir(dir))
    {
        // Skips the entries "." and ".." along with hidden files.
        if (entry->d_name[0] == '.')
        {
            continue;
        }
        std::ifstream in(std::string(DMS_FUZZ_CORPUS) + "/" + entry->d_name, std::ios::binary);
        std::vector<char> const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry->d_name);
        // A failed check inside the target aborts the process, so there is no result to test here.
        LLVMFuzzerTestOneInput(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size());
        ++seeds;
    }
    closedir(dir);
    // Without this an empty corpus directory would pass.
    EXPECT_GT(seeds, 0);
}
