#include <capi_runtime/Configuration.hpp>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

namespace CommonAPI
{
namespace
{
std::vector<std::string> splitPaths(char const* value)
{
    std::vector<std::string> out;
    if (value == nullptr)
        return out;
    std::string const text(value);
    std::string::size_type start = 0;
    for (;;)
    {
        std::string::size_type const end = text.find(':', start);
        std::string const part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty())
            out.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out;
}

// "lib<middleware>Gen-" and, after the first character, a '.' that starts
// ".so" at the end or ".so.".
bool hasStandardName(std::string const& middlewareName, std::string const& libraryName)
{
    std::string const prefix = "lib" + middlewareName + "Gen-";
    if (libraryName.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::string::size_type dot = libraryName.find('.', 1); dot != std::string::npos;
         dot = libraryName.find('.', dot + 1))
    {
        if (libraryName.compare(dot, std::string::npos, ".so") == 0 || libraryName.compare(dot, 4, ".so.") == 0)
            return true;
    }
    return false;
}

void setError(std::string* error, std::string const& text)
{
    if (error != nullptr)
        *error = text;
}
} // namespace

Configuration const& Configuration::getInstance()
{
    static Configuration const instance;
    return instance;
}

std::vector<std::string> Configuration::getGenericLibraryPaths(std::string const& middlewareName) const
{
    return splitPaths(std::getenv(("CAPI_RT_GENERIC_LIBS_" + middlewareName).c_str()));
}

std::vector<std::string> Configuration::getLibrarySearchPaths() const
{
    return splitPaths(std::getenv("CAPI_RT_LIBRARY_PATH"));
}

bool loadGenericLibrary(std::string const& middlewareName, std::string const& libraryName, std::string const& path,
                        bool checkStandardNamePattern, std::string* error)
{
    std::string const candidate = path + libraryName;
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0)
    {
        setError(error, "no such file");
        return false;
    }
    if (S_ISDIR(st.st_mode))
    {
        setError(error, "is a directory");
        return false;
    }
    if (checkStandardNamePattern && !hasStandardName(middlewareName, libraryName))
    {
        setError(error, "not a generated library of " + middlewareName);
        return false;
    }
    // A library that does not open would leave its interfaces silently
    // missing: the caller hears of it.
    if (dlopen(candidate.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr)
    {
        char const* const text = dlerror();
        setError(error, text != nullptr ? text : "the dynamic loader refused it");
        return false;
    }
    return true;
}

void findAndLoadGenericLibraries(std::string const& middlewareName, std::string const& singleSearchPath)
{
    DIR* const dir = opendir(singleSearchPath.c_str());
    if (dir == nullptr)
        return;
    std::string directory = singleSearchPath;
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    while (dirent* const entry = readdir(dir))
    {
        std::string const name = entry->d_name;
        if (!hasStandardName(middlewareName, name))
            continue;
        std::string error;
        if (!loadGenericLibrary(middlewareName, name, directory, true, &error) && error != "is a directory")
            std::fprintf(stderr, "capi_runtime: skipping library '%s%s': %s\n", directory.c_str(), name.c_str(),
                         error.c_str());
    }
    closedir(dir);
}

void findAndLoadGenericLibraries(std::string const& middlewareName, std::vector<std::string> const& searchPaths)
{
    for (std::string const& path : searchPaths)
        findAndLoadGenericLibraries(middlewareName, path);
}
} // namespace CommonAPI
