// Pushes 3 elements of 12 bytes into two vectors with the RAM watcher on and
// prints the statistics of element size 12.
#include <corekit/ZyRamWatch.hpp>
#include <corekit/ZyVectorBase.hpp>

#include <cstdio>
#include <cstring>

namespace
{
struct S12
{
    char bytes[12];
};

bool copy12(void* d, const void* s, int n)
{
    std::memcpy(d, s, sizeof(S12) * static_cast<unsigned>(n));
    return true;
}
void destroy12(void*, int) {}

void print(const char* prefix)
{
    CZyRamwatcher::sElement e[CZyRamwatcher::sMaxElements];
    std::uint32_t n = CZyRamwatcher::sMaxElements;
    CZyRamwatcher::dumpWatches(e, n);
    for (std::uint32_t i = 0; i < n; ++i)
    {
        if (e[i].elementSize == sizeof(S12))
        {
            // The dump puts the thread id in front of a five-digit count.
            std::printf("%sI=%u S=%u C=%u\n", prefix, e[i].instances % 100000u, e[i].size, e[i].capacity);
        }
    }
}
} // namespace

int main()
{
    if (!CZyRamwatcher::isEnabled())
    {
        std::printf("ram watch off\n");
        return 1;
    }
    {
        CZyVectorBase a(0, nullptr, sizeof(S12));
        CZyVectorBase b(0, nullptr, sizeof(S12));
        const S12 v = {{0}};
        for (int i = 0; i < 3; ++i)
        {
            a.internal_push_back(sizeof(S12), &v, &copy12, &destroy12);
            b.internal_push_back(sizeof(S12), &v, &copy12, &destroy12);
        }
        print("ES=12 ");
        CZyVectorBase::internal_destruct(a.data(), &destroy12);
        CZyVectorBase::internal_destruct(b.data(), &destroy12);
    }
    print("after: ");
    return 0;
}
