// The components and usage text of discmechd.
#include <drivehandler/CGRootServiceImpl.hpp>
#include <drivehandler/CSGDriveHandlerImpl.hpp>
#include <loadercontrol/CSPLoaderControlImpl.hpp>

#include <cerrno>
#include <cstdio>
#include <string>

namespace
{
// %C is a placeholder that printUsage() fills with the program's name. To printf it would be a
// conversion, so these lines must not be used as format strings.
const char* const kUsage[] = {
    "%C [-l <DLL path and name>] [-d <device number>] [-t <polling frequency>] [-v] [-r <retry behavior>]",
    " -l    Location of the DLL",
    " -d    0 = cam0, 1 = cam1, etc. (default cam0)",
    " -t    Polling frequency in ms  (default 500ms) ",
    " -v    Verbose operation    ",
    " -r    number of additional retry attemps (as defined by drive firmware retry strategy), (default is 0)",
    "Examples:",
    "%C -l /mnt/local/libdiscmech.so -d 0 -t 200 -v   ",
    "%C -l /mnt/local/libdiscmech.so -d 0 -t 200 -v -r 2",
    "%C -l /mnt/local/libdiscmech.so -d 0 -r 2",
    "%C -l /mnt/local/libdiscmech.so   ",
};
} // namespace

namespace drivehandler
{
CZyComponent* createRootService()
{
    // The function keeps no pointer to the new object, so the caller is the one left holding it.
    return static_cast<CZyComponent*>(new CGRootServiceImpl());
}
CZyComponent* createDriveHandler()
{
    return CSGDriveHandlerImpl::create();
}
CZyComponent* createLoaderControl()
{
    return CSPLoaderControlImpl::create();
}
void printUsage()
{
    // glibc sets this to the part of argv[0] after the last slash, so /usr/bin/discmechd prints as
    // discmechd.
    const char* const name = program_invocation_short_name;
    for (const char* line : kUsage)
    {
        // The literals are constant and the name may be longer than two characters, so the
        // replacement works on a copy.
        std::string text(line);
        for (size_t at = text.find("%C"); at != std::string::npos; at = text.find("%C", at))
            text.replace(at, 2, name);
        std::printf("%s\n", text.c_str());
    }
}
} // namespace drivehandler
