// Started by the toolbox's spawn tests: writes its arguments from argv[2]
// on, one a line, to the file argv[1], then ends.
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        return 2;
    }
    // Written under another name first: the test waits for the complete file.
    std::string const part = std::string(argv[1]) + ".part";
    FILE* f = std::fopen(part.c_str(), "w");
    if (f == nullptr)
    {
        return 1;
    }
    for (int i = 2; i < argc; ++i)
    {
        std::fprintf(f, "%s\n", argv[i]);
    }
    std::fclose(f);
    return std::rename(part.c_str(), argv[1]) == 0 ? 0 : 1;
}
