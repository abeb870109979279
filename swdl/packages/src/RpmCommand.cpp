/*
 * Builds the argument vectors for rpm's install, erase, query and dependency calls; nothing is run
 * here. Each vector starts from base(), which points rpm at the database, then adds options, and
 * ends with "--" and the operand where there is one. That order keeps a name such as "--eval=x"
 * from being read as an option. Unit paths go through map(), which puts them under mRoot, while
 * package names and labels stay as given.
 */
#include <packages/RpmCommand.hpp>

#include <plat/syspath.h>

#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace NRpmKeeper
{
namespace
{
void addFlags(tArgv& argv, std::initializer_list<std::pair<bool, char const*>> flags)
{
    for (auto const& f : flags)
    {
        if (f.first)
        {
            argv.push_back(f.second);
        }
    }
}
} // namespace

char const* const CRpmPaths::sDatabase = "/var/opt/sys/lib/rpm";

CRpmPaths CRpmPaths::fromEnvironment()
{
    // plat_system_path maps "/" to "<root>/" inside a world only.
    std::string root = plat_system_path("/");
    // Drops the final slash so that map() can append an absolute path: "<root>/" becomes "<root>",
    // and a plain "/" becomes "", which map() and install() take as no root.
    root.erase(root.size() - 1);
    return CRpmPaths(root);
}

std::string CRpmPaths::map(std::string const& unitPath) const
{
    // With root "/w", "/pkgs/a.rpm" becomes "/w/pkgs/a.rpm"; a relative path passes through
    // unchanged.
    if (mRoot.empty() || unitPath.empty() || unitPath[0] != '/')
    {
        return unitPath;
    }
    return mRoot + unitPath;
}

tArgv CRpmPaths::base() const
{
    return {"rpm", "--dbpath", map(sDatabase)};
}

tArgv CRpmPaths::install(std::string const& path, SInstallFlags const& flags, std::string const& directory) const
{
    tArgv argv = base();
    argv.insert(argv.end(), {"--upgrade", "--percent"});
    // flags.noRepackage: this rpm has no repackaging and no such option.
    (void)flags.noRepackage;
    addFlags(argv, {{flags.verbose, "--verbose"},
                    {flags.noScripts, "--noscripts"},
                    {flags.force, "--force"},
                    {flags.noDeps, "--nodeps"},
                    {flags.oldPackage, "--oldpackage"},
                    {flags.testOnly, "--test"}});
    // Keeps the distribution's warning lines out of the answer.
    argv.push_back("--force-debian");
    // A given directory wins over the root relocation. Without one, root "/w" gives "--relocate
    // /=/w/", which moves the files under the root, and --badreloc lets rpm do so for packages not
    // built as relocatable.
    if (!directory.empty())
    {
        argv.insert(argv.end(), {"--prefix", map(directory)});
    }
    else if (!mRoot.empty())
    {
        // rpm takes no --prefix together with --relocate.
        argv.insert(argv.end(), {"--relocate", "/=" + mRoot + "/", "--badreloc"});
    }
    argv.insert(argv.end(), {"--", map(path)});
    return argv;
}

tArgv CRpmPaths::erase(std::string const& name, SEraseFlags const& flags) const
{
    tArgv argv = base();
    argv.push_back("--erase");
    addFlags(argv, {{flags.verbose, "--verbose"},
                    {flags.noScripts, "--noscripts"},
                    {flags.noDeps, "--nodeps"},
                    {flags.testOnly, "--test"}});
    argv.insert(argv.end(), {"--force-debian", "--", name});
    return argv;
}

tArgv CRpmPaths::queryInstalled(std::string const& label, std::string const& format) const
{
    tArgv argv = base();
    argv.push_back("-q");
    if (!format.empty())
    {
        argv.insert(argv.end(), {"--qf", format});
    }
    argv.insert(argv.end(), {"--", label});
    return argv;
}

tArgv CRpmPaths::queryFile(std::string const& path, std::string const& format) const
{
    tArgv argv = base();
    argv.push_back("-q");
    if (!format.empty())
    {
        argv.insert(argv.end(), {"--qf", format});
    }
    argv.insert(argv.end(), {"-p", "--", map(path)});
    return argv;
}

tArgv CRpmPaths::listAll() const
{
    tArgv argv = base();
    argv.push_back("-qa");
    return argv;
}

tArgv CRpmPaths::installedDependencies(std::string const& label, char const* option) const
{
    tArgv argv = base();
    // The option goes in unchecked before "--", so it has to be a single rpm switch.
    argv.insert(argv.end(), {"-q", option, "--", label});
    return argv;
}

tArgv CRpmPaths::fileDependencies(std::string const& path, char const* option) const
{
    tArgv argv = base();
    argv.insert(argv.end(), {"-q", option, "-p", "--", map(path)});
    return argv;
}

std::string commandLine(tArgv const& argv)
{
    // Joined without quoting, so the result is for reading and not for a shell: an argument with a
    // blank in it looks like two.
    std::string line;
    for (std::string const& a : argv)
    {
        line += line.empty() ? "" : " ";
        line += a;
    }
    return line;
}
} // namespace NRpmKeeper
