// Stands in for a driver on PATH: prints "argv" and its arguments, one per
// word, and "ETH_ACTIVE=<value>" (or "unset"), then ends with 0.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    std::printf("argv");
    for (int i = 0; i < argc; ++i)
        std::printf(" [%s]", argv[i]);
    const char* eth = std::getenv("ETH_ACTIVE");
    std::printf("\nETH_ACTIVE=%s\n", eth ? eth : "unset");
    return 0;
}
