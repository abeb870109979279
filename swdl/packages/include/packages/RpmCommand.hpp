#ifndef PACKAGES_RPMCOMMAND_HPP
#define PACKAGES_RPMCOMMAND_HPP

// The argument vectors of the rpm tool for each request. Every value from a
// caller is one element after "--", so that it can be neither a shell word
// nor an rpm option. In a world (PLAT_FS_ROOT set) the database, the package
// files and the prefix are unit paths under the world's root, and installs
// are relocated under it.
#include <string>
#include <vector>

namespace NRpmKeeper
{
typedef std::vector<std::string> tArgv;

struct SInstallFlags
{
    bool noRepackage = false;
    bool verbose = false;
    bool noScripts = false;
    bool force = false;
    bool noDeps = false;
    bool oldPackage = false;
    bool testOnly = false;
};

struct SEraseFlags
{
    bool verbose = false;
    bool noScripts = false;
    bool noDeps = false;
    bool testOnly = false;
};

// The unit's database path and the world's root ("" outside a world).
class CRpmPaths
{
public:
    static char const* const sDatabase;

    // From PLAT_FS_ROOT, as the platform maps fixed system paths.
    static CRpmPaths fromEnvironment();
    explicit CRpmPaths(std::string const& root) : mRoot(root) {}

    std::string map(std::string const& unitPath) const;
    std::string const& getRoot() const { return mRoot; }

    tArgv install(std::string const& path, SInstallFlags const& flags, std::string const& directory) const;
    tArgv erase(std::string const& name, SEraseFlags const& flags) const;
    tArgv queryInstalled(std::string const& label, std::string const& format) const;
    tArgv queryFile(std::string const& path, std::string const& format) const;
    tArgv listAll() const;
    // option: "--requires", "--conflicts" or "--provides".
    tArgv installedDependencies(std::string const& label, char const* option) const;
    tArgv fileDependencies(std::string const& path, char const* option) const;

private:
    tArgv base() const;
    std::string mRoot;
};

// The vector as one line for the traces.
std::string commandLine(tArgv const& argv);
} // namespace NRpmKeeper

#endif
