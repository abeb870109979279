// The window tree of the world: one text file per window for other processes
// to walk at any time.
#include "State.hpp"

#include <plat/syspath.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace screenstate
{
namespace
{

std::string processDir(int pid)
{
    return plat_system_path("/dev/screen/" + std::to_string(pid));
}

std::string windowDir(const WindowRec& w)
{
    return processDir(w.pid) + "/win-" + std::to_string(w.number);
}

} // namespace

void writeTreeFile(const WindowRec& w)
{
    const std::string top = plat_system_path("/dev/screen");
    const std::string dir = windowDir(w);
    ::mkdir(plat_system_path("/dev").c_str(), 0755);
    ::mkdir(top.c_str(), 0755);
    ::mkdir(processDir(w.pid).c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    const std::string name = "win-" + std::to_string(w.number);
    // Readers see the old file or the new one, never a part.
    const std::string tmp = dir + "/." + name;
    FILE* f = std::fopen(tmp.c_str(), "we");
    if (!f)
        return;
    std::fprintf(f,
                 "id string = %s\nclass = %s\npid = %d\ndisplay = %d\ntype = %d\nformat = %d\nusage = 0x%x\n"
                 "size = %dx%d\nposition = %d,%d\nbuffer size = %dx%d\nsource position = %d,%d\n"
                 "source size = %dx%d\nvisible = %d\ntransparency = %d\npipeline = %d\nzorder = %d\n"
                 "buffers = %d\n",
                 w.id, w.cls, w.pid, w.display, w.type, w.format, unsigned(w.usage), w.size[0], w.size[1],
                 w.position[0], w.position[1], w.bufferSize[0], w.bufferSize[1], w.sourcePos[0], w.sourcePos[1],
                 w.sourceSize[0], w.sourceSize[1], w.visible, w.transparency, w.pipeline, w.zorder, w.bufferCount);
    const bool ok = std::fclose(f) == 0;
    if (ok)
        std::rename(tmp.c_str(), (dir + "/" + name).c_str());
    else
        ::unlink(tmp.c_str());
}

void removeTreeFile(const WindowRec& w)
{
    const std::string dir = windowDir(w);
    ::unlink((dir + "/win-" + std::to_string(w.number)).c_str());
    ::rmdir(dir.c_str());
    ::rmdir(processDir(w.pid).c_str()); // when it was the process's last window
}

} // namespace screenstate
