// Eight threads make the first call of the root builder at once; prints how
// often the builders ran and whether every thread got the same root.
#include <catalogue/CodingTreeRoot.hpp>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace NSysetMeta
{
std::uint32_t codingTreeBuilderRuns();
}

using namespace NSysetMeta;

int main(int argc, char** argv)
{
    if (argc > 1)
    {
        bool const help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
        std::fprintf(help ? stdout : stderr, "%susage: %s\n", help ? "" : "unknown option\n", argv[0]);
        return help ? 0 : 2;
    }
    unsigned const n = 8;
    std::atomic<unsigned> waiting(n);
    std::vector<CSysetMetaItemImpl*> got(n, nullptr);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; ++i)
    {
        threads.emplace_back(
            [&, i]
            {
                --waiting;
                while (waiting.load() != 0u)
                {
                }
                got[i] = buildCodingTreeRoot().get();
            });
    }
    for (std::thread& t : threads)
    {
        t.join();
    }
    bool same = got[0] != nullptr;
    for (CSysetMetaItemImpl* p : got)
    {
        same = same && p == got[0];
    }
    std::printf("runs %u same %d children %u\n", codingTreeBuilderRuns(), same ? 1 : 0,
                got[0] != nullptr ? got[0]->getChildCount() : 0u);
    return 0;
}
