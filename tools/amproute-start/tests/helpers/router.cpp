// Stands in for the amplifier router: prints its argument vector.
#include <cstdio>

int main(int argc, char** argv)
{
    std::printf("argv0 %s\nargs", argc > 0 ? argv[0] : "");
    for (int i = 1; i < argc; ++i)
        std::printf(" %s", argv[i]);
    std::printf("\n");
    return 0;
}
