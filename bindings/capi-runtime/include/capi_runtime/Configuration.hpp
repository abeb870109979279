#ifndef CAPI_RUNTIME_CONFIGURATION_HPP
#define CAPI_RUNTIME_CONFIGURATION_HPP

// Where a binding finds the generated per-interface libraries, and their
// loading.
#include <string>
#include <vector>

namespace CommonAPI
{
class Configuration
{
public:
    static Configuration const& getInstance();

    // CAPI_RT_GENERIC_LIBS_<middleware>: library paths separated by ':'.
    std::vector<std::string> getGenericLibraryPaths(std::string const& middlewareName) const;
    // CAPI_RT_LIBRARY_PATH: directories separated by ':'.
    std::vector<std::string> getLibrarySearchPaths() const;
};

// Loads path + libraryName (joined as they are) with immediate binding and
// global symbols. With the name check the name must be
// "lib<middleware>Gen-...so" or a versioned ".so.N". False, with the reason
// in *error when given, when the file is missing, a directory, misnamed or
// refused by the dynamic loader.
bool loadGenericLibrary(std::string const& middlewareName, std::string const& libraryName, std::string const& path,
                        bool checkStandardNamePattern = true, std::string* error = nullptr);
// Every well-named library of the directory; one the loader refuses is
// reported on stderr and skipped, a directory that cannot be read is skipped.
void findAndLoadGenericLibraries(std::string const& middlewareName, std::string const& singleSearchPath);
void findAndLoadGenericLibraries(std::string const& middlewareName, std::vector<std::string> const& searchPaths);
} // namespace CommonAPI

#endif
