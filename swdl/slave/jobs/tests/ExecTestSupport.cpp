#include "ExecTestSupport.hpp"

#include <plat/test/World.hpp>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace exectest
{
namespace fs = std::filesystem;

std::string readAll(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(std::string const& path, std::string const& bytes, int mode)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

int fileMode(std::string const& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool exists(std::string const& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

int runProgram(std::vector<std::string> const& argv, std::string* output)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> args;
    std::vector<std::string> copy(argv);
    for (std::string& a : copy)
    {
        args.push_back(&a[0]);
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    int const rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    {
        if (n > 0)
        {
            out.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    if (output != nullptr)
    {
        *output = out;
    }
    if (rc != 0)
    {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace
{
struct SPackage
{
    char const* name;
    char const* version;
    char const* file;
    char const* requires;
};

SPackage const kPackages[] = {
    {"demo", "1.0", "hello.txt", nullptr},        {"demo", "2.0", "hello.txt", nullptr},
    {"demo2", "1.0", "hello2.txt", nullptr},      {"demo3", "1.0", "hello3.txt", nullptr},
    {"needy", "1.0", "needy.txt", "nosuchthing"},
};

std::string recipeOf(SPackage const& p)
{
    std::string recipe = std::string("Name: ") + p.name + "\nVersion: " + p.version +
                         "\nRelease: 1\nSummary: test package\nLicense: none\nBuildArch: noarch\n";
    if (p.requires != nullptr)
    {
        recipe += std::string("Requires: ") + p.requires + "\n";
    }
    recipe += std::string("%description\ntest package\n%install\nmkdir -p %{buildroot}/opt/demo\necho ") + p.name +
              "-" + p.version + " > %{buildroot}/opt/demo/" + p.file + "\n%files\n/opt/demo/" + p.file + "\n";
    return recipe;
}
} // namespace

std::string testPackages()
{
    std::string const dir =
        fs::path(plat::test::World::binary("swdl_hu_jobs_tests")).parent_path().string() + "/swdl_hu_rpms";
    std::string const ready = dir + "/ready";
    if (exists(ready))
    {
        return dir;
    }
    fs::create_directories(dir);
    // Tests of this binary run side by side: one builds, the others wait.
    int const lock = ::open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
    {
        return "";
    }
    bool ok = exists(ready);
    if (!ok)
    {
        std::string const top = dir + "/top";
        fs::remove_all(top);
        ok = true;
        for (SPackage const& p : kPackages)
        {
            std::string const recipe = top + "/" + p.name + "-" + p.version + ".recipe";
            writeAll(recipe, recipeOf(p));
            ok = ok && runProgram({"rpmbuild", "--quiet", "--define", "_topdir " + top, "--define",
                                   "_build_id_links none", "-bb", recipe}) == 0;
            std::string const file = std::string(p.name) + "-" + p.version + "-1.noarch.rpm";
            ok = ok && exists(top + "/RPMS/noarch/" + file);
            if (ok)
            {
                fs::copy_file(top + "/RPMS/noarch/" + file, dir + "/" + file, fs::copy_options::overwrite_existing);
            }
        }
        if (ok)
        {
            writeAll(ready, "");
        }
    }
    flock(lock, LOCK_UN);
    ::close(lock);
    return ok ? dir : "";
}

std::string queryPackage(std::string const& root, std::string const& name)
{
    std::string out;
    runProgram({"rpm", "--dbpath", root + "/var/opt/sys/lib/rpm", "-q", name}, &out);
    return out;
}
} // namespace exectest
