// Started by the toolbox's spawn tests: writes its arguments (argv[1] on),
// one a line, to the file named by ARGVDUMP_FILE, then ends.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    char const* const file = std::getenv("ARGVDUMP_FILE");
    if (file == nullptr)
    {
        return 2;
    }
    // Written under another name first: the test waits for the complete file.
    std::string const part = std::string(file) + ".part";
    FILE* f = std::fopen(part.c_str(), "w");
    if (f == nullptr)
    {
        return 1;
    }
    for (int i = 1; i < argc; ++i)
    {
        std::fprintf(f, "%s\n", argv[i]);
    }
    std::fclose(f);
    return std::rename(part.c_str(), file) == 0 ? 0 : 1;
}
