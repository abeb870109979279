// Scripted user of the settings page's access object for multi-process
// tests: runs the steps given as arguments in order, one line per step.
//
//   closein        close stdin, so that the next descriptor is 0
//   wait           read one line from stdin              -> "go"
//   attach:<name>  SysetShAccObj_attach                   -> "attach <rc>"
//   openrw:<name>  open and close the object read-write    -> "fd <fd>"
//   wrlock|rdlock  lock without a time-out                -> "lock <rc>"
//   unlock                                                -> "unlock <rc>"
//   inc            raise the change id (lock held)        -> "changeid <id>"
//   semhold        take the creation semaphore for good   -> "semheld"
//   hold           stay until killed
#include <cfgpage/SysetShAccObj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

void out(const char* fmt, int v)
{
    std::printf(fmt, v);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void say(const char* text)
{
    std::puts(text);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")))
    {
        std::printf("usage: %s step...\n  steps: closein wait attach:<name> openrw:<name> wrlock rdlock unlock inc "
                    "semhold hold\n",
                    argv[0]);
        return 0;
    }
    SysetShAccObj* obj = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        const std::string step = argv[i];
        const std::string arg = step.find(':') == std::string::npos ? "" : step.substr(step.find(':') + 1);
        if (step == "closein")
            ::close(0);
        else if (step == "wait")
        {
            char buf[64];
            if (!std::fgets(buf, sizeof buf, stdin))
                return 2;
            say("go");
        }
        else if (step.rfind("attach:", 0) == 0)
            out("attach %d", SysetShAccObj_attach(arg.c_str(), &obj));
        else if (step.rfind("openrw:", 0) == 0)
        {
            const int fd = SYSETPAGE_OPEN_SHARED_MEMORY_RWRITE(arg.c_str());
            out("fd %d", fd);
            if (fd != -1)
                SYSETPAGE_CLOSE_SHARED_MEMORY(fd);
        }
        else if (step == "wrlock" && obj)
            out("lock %d", SysetShAccObj_timedLockWrite(obj, -1));
        else if (step == "rdlock" && obj)
            out("lock %d", SysetShAccObj_timedLockROnly(obj, -1));
        else if (step == "unlock" && obj)
            out("unlock %d", SysetShAccObj_unlock(obj));
        else if (step == "inc" && obj)
            out("changeid %d", static_cast<int>(++obj->changeId));
        else if (step == "semhold")
        {
            sem_t* sem = SYSET_OPEN_SEMAPHORE(SYSETPAGE_CREATE_LOCK_NAME);
            if (sem == SEM_FAILED || !SYSET_WAIT_FOR_UNLOCK_SEMAPHORE(sem))
                return 3;
            say("semheld");
        }
        else if (step == "hold")
            for (;;)
                ::pause();
        else
        {
            std::fprintf(stderr, "%s: bad step '%s' (see --help)\n", argv[0], step.c_str());
            return 1;
        }
    }
    return 0;
}
