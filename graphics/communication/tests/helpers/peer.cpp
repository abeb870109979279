// A second process for the tests of libcommunication.
//   communication_peer serve <path>...   serves the paths; "ready" once attached
//   communication_peer sem <name>        stdin "wait <ms>" answers "taken" or
//                                        "timeout", "post" answers "posted"
//   communication_peer mutex <shm> <n>   "ready", then after "go" adds 1 to the
//                                        counter n times under the shared mutex; "done"
//   communication_peer shm <name>        opens the counted object: "open <count>";
//                                        after "close" closes it: "closed"
//   communication_peer shmloop <name> <n> after "go" opens and closes the
//                                        counted object n times; "done"
//   communication_peer pool <shm> <n>    maps the pool at another address
//                                        ("map <address>"), takes n slots ("slot
//                                        <offset>" each, "none" when refused),
//                                        after "release" gives them back; "released"
#include "../Shared.hpp"

#include <communication/IPCCircularAllocator.hpp>
#include <communication/SharedMem.hpp>
#include <communication/Semaphore.hpp>

#include <plat/iofunc.h>
#include <plat/shm.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace
{

void say(const std::string& line)
{
    std::cout << line << std::endl;
}

int serve(int argc, char** argv)
{
    plat_dispatch_t* dpp = plat_dispatch_create();
    static plat_resmgr_connect_funcs_t cf;
    static plat_resmgr_io_funcs_t io;
    static plat_iofunc_attr_t attr;
    plat_iofunc_func_init(PLAT_RESMGR_CONNECT_NFUNCS, &cf, PLAT_RESMGR_IO_NFUNCS, &io);
    plat_iofunc_attr_init(&attr, S_IFCHR | 0644, nullptr, nullptr);
    plat_resmgr_attr_t ra;
    memset(&ra, 0, sizeof ra);
    ra.nparts_max = 1;
    ra.msg_max_size = 1024;
    for (int i = 2; i < argc; ++i)
    {
        if (plat_resmgr_attach(dpp, &ra, argv[i], PLAT_FTYPE_ANY, 0, &cf, &io, &attr) < 0)
        {
            say(std::string("attach ") + strerror(errno));
            return 1;
        }
    }
    say("ready");
    plat_dispatch_context_t* ctp = plat_dispatch_context_alloc(dpp);
    for (;;)
    {
        if (plat_dispatch_block(ctp))
        {
            plat_dispatch_handler(ctp);
        }
    }
}

int sem(const char* name)
{
    communication::Semaphore s(name);
    say(s.isOpen() ? "open" : "closed");
    std::string command;
    while (std::getline(std::cin, command))
    {
        if (command.rfind("wait ", 0) == 0)
        {
            say(s.wait(static_cast<uint32_t>(atoi(command.c_str() + 5))) ? "taken" : "timeout");
        }
        else if (command == "post")
        {
            s.post();
            say("posted");
        }
    }
    return 0;
}

void* mapObject(const char* name, size_t size)
{
    const int fd = plat_shm_open(name, O_RDWR, 0);
    if (fd < 0)
    {
        return nullptr;
    }
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return at == MAP_FAILED ? nullptr : at;
}

int mutex(const char* name, int n)
{
    auto* shared = static_cast<commtest::SharedCounter*>(mapObject(name, sizeof(commtest::SharedCounter)));
    if (!shared)
    {
        say("no object");
        return 1;
    }
    say("ready");
    std::string command;
    if (!std::getline(std::cin, command) || command != "go")
    {
        return 1;
    }
    commtest::countUnderLock(*shared, n);
    say("done");
    return 0;
}

int pool(const char* name, int n)
{
    // A spacer first, so this mapping cannot fall at the test's address.
    void* spacer = mmap(nullptr, 1 << 20, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    auto* shared = static_cast<commtest::SharedPool*>(mapObject(name, sizeof(commtest::SharedPool)));
    if (!shared || spacer == MAP_FAILED)
    {
        say("no object");
        return 1;
    }
    char line[64];
    snprintf(line, sizeof line, "map %p", static_cast<void*>(shared));
    say(line);
    std::vector<void*> taken;
    for (int i = 0; i < n; ++i)
    {
        void* slot = shared->allocator.allocate();
        if (!slot)
        {
            say("none");
            continue;
        }
        memset(slot, 0x5A, commtest::SharedPool::kSlotSize);
        taken.push_back(slot);
        snprintf(line, sizeof line, "slot %ld", static_cast<long>(static_cast<char*>(slot) - shared->storage));
        say(line);
    }
    std::string command;
    if (!std::getline(std::cin, command) || command != "release")
    {
        return 1;
    }
    for (void* slot : taken)
    {
        shared->allocator.release(slot);
    }
    say("released");
    return 0;
}

int shm(const char* name)
{
    communication::SharedMem object;
    if (!object.open(name, 0, 64))
    {
        say("failed");
        return 1;
    }
    say("open " + std::to_string(object.useCount()));
    std::string command;
    if (!std::getline(std::cin, command) || command != "close")
    {
        return 1;
    }
    object.close();
    say("closed");
    return 0;
}

int shmLoop(const char* name, int n)
{
    say("ready");
    std::string command;
    if (!std::getline(std::cin, command) || command != "go")
    {
        return 1;
    }
    for (int i = 0; i < n; ++i)
    {
        communication::SharedMem object;
        if (!object.open(name, 0, 64))
        {
            say("failed");
            return 1;
        }
        object.close();
    }
    say("done");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc > 2)
    {
        return serve(argc, argv);
    }
    if (mode == "sem" && argc == 3)
    {
        return sem(argv[2]);
    }
    if (mode == "mutex" && argc == 4)
    {
        return mutex(argv[2], atoi(argv[3]));
    }
    if (mode == "shm" && argc == 3)
    {
        return shm(argv[2]);
    }
    if (mode == "shmloop" && argc == 4)
    {
        return shmLoop(argv[2], atoi(argv[3]));
    }
    if (mode == "pool" && argc == 4)
    {
        return pool(argv[2], atoi(argv[3]));
    }
    fprintf(
        stderr,
        "usage: %s serve <path>... | sem <name> | mutex <shm> <n> | shm <name> | shmloop <name> <n> | pool <shm> <n>\n",
        argv[0]);
    return 2;
}
