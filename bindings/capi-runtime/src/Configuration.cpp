/*
 * Finds a middleware's generated libraries from environment variables and folders and loads them
 * into the process. Loading one library and scanning a folder share the same path: the folder is
 * opened and checked first, then each file is opened relative to that descriptor, checked for
 * kind, owner and mode, matched against the name pattern and given to the dynamic loader. The
 * single load returns its reason for failing to the caller, while the scan prints it and goes on.
 * Helpers report failure by a text, so some texts, and the empty one, carry meaning for their
 * callers.
 */
#include <capi_runtime/Configuration.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Empty parts are dropped: "/a::/b:" gives "/a" and "/b". After the last ':' start is 7, equal
    // to the length, which substr() still accepts and answers with an empty string.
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
    // Every dot is tried because the name itself may contain some: for middleware "Foo",
    // "libFooGen-x.1.so.2" fails at the dot before "1" and matches at the next one, which starts
    // ".so.".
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

// What is loaded runs in every process of the runtime: it may come only
// from root or from this process's user, and nobody else may change it.
char const* untrusted(struct stat const& st)
{
    // The texts are literals, so callers may keep the pointer without freeing it; null means no
    // objection.
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return "owned by another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "writable by others";
    return nullptr;
}

// A folder opened without following a link at its end: its descriptor, or
// -1 with the reason ("" when it does not exist).
int openFolder(std::string path, std::string& why)
{
    // With a slash at the end the system would follow a link in spite of O_NOFOLLOW. A lone "/" is
    // kept, since it is the root folder.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    int const fd = open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        why = errno == ENOENT ? "" : errno == ELOOP || errno == ENOTDIR ? "not a folder" : std::strerror(errno);
        return -1;
    }
    struct stat st;
    // The open descriptor is examined, not the path again, so the answer belongs to the very
    // folder that later calls use.
    char const* const bad = fstat(fd, &st) != 0 ? "cannot be checked" : untrusted(st);
    if (bad != nullptr)
    {
        why = bad;
        close(fd);
        return -1;
    }
    return fd;
}

bool loadFromFolder(int folder, std::string const& middlewareName, std::string const& libraryName,
                    std::string const& candidate, bool checkStandardNamePattern, std::string* error)
{
    int const fd = openat(folder, libraryName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        setError(error, errno == ELOOP ? "a symbolic link" : "no such file");
        return false;
    }
    struct stat st;
    // The directory test comes before the owner and mode test, so a directory gets its own text
    // whoever owns it; the folder scan relies on that text.
    char const* const bad = fstat(fd, &st) != 0   ? "cannot be checked"
                            : S_ISDIR(st.st_mode) ? "is a directory"
                                                  : untrusted(st);
    close(fd);
    if (bad != nullptr)
    {
        setError(error, bad);
        return false;
    }
    if (checkStandardNamePattern && !hasStandardName(middlewareName, libraryName))
    {
        setError(error, "not a generated library of " + middlewareName);
        return false;
    }
    // A library that does not open would leave its interfaces silently
    // missing: the caller hears of it. The folder and the file are checked,
    // and nobody else may change them, so the path is the checked file.
    if (dlopen(candidate.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr)
    {
        // Fetched once and kept, because reading dlerror() also clears it and a second call would
        // return null.
        char const* const text = dlerror();
        setError(error, text != nullptr ? text : "the dynamic loader refused it");
        return false;
    }
    // The handle is not kept and nothing here calls dlclose(), so the library stays loaded.
    return true;
}
} // namespace

Configuration const& Configuration::getInstance()
{
    static Configuration const instance;
    return instance;
}

std::vector<std::string> Configuration::getGenericLibraryPaths(std::string const& middlewareName) const
{
    // The middleware name is appended as it is, case included: "Foo" reads
    // CAPI_RT_GENERIC_LIBS_Foo. An unset variable gives an empty list.
    return splitPaths(std::getenv(("CAPI_RT_GENERIC_LIBS_" + middlewareName).c_str()));
}

std::vector<std::string> Configuration::getLibrarySearchPaths() const
{
    return splitPaths(std::getenv("CAPI_RT_LIBRARY_PATH"));
}

bool loadGenericLibrary(std::string const& middlewareName, std::string const& libraryName, std::string const& path,
                        bool checkStandardNamePattern, std::string* error)
{
    std::string why;
    int const folder = openFolder(path, why);
    if (folder < 0)
    {
        // An empty reason stands for a folder that does not exist, which is reported like a
        // missing file.
        setError(error, why.empty() ? "no such file" : "folder '" + path + "' " + why);
        return false;
    }
    bool const loaded =
        loadFromFolder(folder, middlewareName, libraryName, path + libraryName, checkStandardNamePattern, error);
    close(folder);
    return loaded;
}

void findAndLoadGenericLibraries(std::string const& middlewareName, std::string const& singleSearchPath)
{
    std::string why;
    int const folder = openFolder(singleSearchPath, why);
    if (folder < 0)
    {
        if (!why.empty())
            std::fprintf(stderr, "capi_runtime: refusing library folder '%s': %s\n", singleSearchPath.c_str(),
                         why.c_str());
        return;
    }
    // fdopendir() takes over the descriptor it is given and closedir() closes it, so the listing
    // gets a duplicate and folder stays usable for opening the files.
    int const listed = dup(folder);
    DIR* const dir = listed >= 0 ? fdopendir(listed) : nullptr;
    if (dir == nullptr)
    {
        // When fdopendir() fails, the duplicate still belongs to this function and has to be
        // closed here.
        if (listed >= 0)
            close(listed);
        close(folder);
        return;
    }
    std::string directory = singleSearchPath;
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    while (dirent* const entry = readdir(dir))
    {
        std::string const name = entry->d_name;
        if (!hasStandardName(middlewareName, name))
            continue;
        std::string error;
        // Compared by its wording with the text set in loadFromFolder(): a directory with a
        // library's name is passed over silently, and changing only one of the two texts would
        // make it noisy.
        if (!loadFromFolder(folder, middlewareName, name, directory + name, true, &error) && error != "is a directory")
            std::fprintf(stderr, "capi_runtime: skipping library '%s%s': %s\n", directory.c_str(), name.c_str(),
                         error.c_str());
    }
    closedir(dir);
    close(folder);
}

void findAndLoadGenericLibraries(std::string const& middlewareName, std::vector<std::string> const& searchPaths)
{
    // Folders are taken in the order given, and one that is refused does not stop the ones after
    // it.
    for (std::string const& path : searchPaths)
        findAndLoadGenericLibraries(middlewareName, path);
}
} // namespace CommonAPI
