// A process that loads the libraries named on its command line, in order,
// says "ready" and then runs commands from stdin, one reply line each:
//   map <id> <mapped id>   screenpatch_map_id_string -> "map <result>"
//   unload                 unloads the libraries, last first -> "unloaded"
//   quit                   ends the process
#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<void*> handles;
    for (int i = 1; i < argc; ++i)
    {
        void* h = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
        if (!h)
        {
            std::printf("load-failed %s\n", dlerror());
            return 1;
        }
        handles.push_back(h);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line))
    {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "map")
        {
            unsigned long id = 0, mapped = 0;
            in >> id >> mapped;
            using Map = int (*)(unsigned long, unsigned long);
            Map map = nullptr;
            for (void* h : handles)
                if (!map)
                    map = reinterpret_cast<Map>(dlsym(h, "screenpatch_map_id_string"));
            std::printf("map %d\n", map ? map(id, mapped) : 1);
        }
        else if (verb == "unload")
        {
            for (auto it = handles.rbegin(); it != handles.rend(); ++it)
                dlclose(*it);
            handles.clear();
            std::printf("unloaded\n");
        }
        else if (verb == "quit")
        {
            break;
        }
        else
        {
            std::printf("unknown %s\n", verb.c_str());
        }
        std::fflush(stdout);
    }
    return 0;
}
