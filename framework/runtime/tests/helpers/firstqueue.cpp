// Prints the id of the first job queue of a fresh process and of its first job.
#include <runtime/ZyJob.hpp>

#include <cstdio>
#include <cstring>

namespace
{
struct SJob : CZyJob
{
    bool execute(int&) override { return true; }
};
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
    {
        bool const help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
        std::fprintf(help ? stdout : stderr, "usage: %s\n  prints \"queue <id> job <queue id> <serial>\"\n", argv[0]);
        return help ? 0 : 2;
    }
    CZyJobQueue queue;
    CZyJobID const id = queue.insert(new SJob, 1);
    std::printf("queue %u job %u %u\n", queue.getQueueId(), id.getQueueId(), id.getSerial());
    std::fflush(stdout);
    return 0;
}
