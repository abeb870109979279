// Feeds every file of a corpus directory to the fuzz target once.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Both are defined by the fuzz target that this main is linked with.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// Stands in for the fuzzing engine: one initialisation, then one call per file. Returns 2 for
// wrong usage or a directory that does not open, and 1 when no input was replayed, so an empty
// corpus does not pass as a success.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    LLVMFuzzerInitialize(&argc, &argv);
    DIR* dir = opendir(argv[1]);
    if (!dir)
    {
        std::fprintf(stderr, "cannot open corpus %s\n", argv[1]);
        return 2;
    }
    int files = 0;
    while (dirent* e = readdir(dir))
    {
        // Leaves out "." and ".." as well as hidden files.
        if (e->d_name[0] == '.')
            continue;
        const std::string path = std::string(argv[1]) + "/" + e->d_name;
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++files;
    }
    closedir(dir);
    std::printf("replayed %d inputs\n", files);
    return files > 0 ? 0 : 1;
}
