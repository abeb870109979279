// Shared by the tests of the jobs that start programs: files of the world,
// programs run to their end, and the test packages built once with rpmbuild.
#pragma once

#include <string>
#include <vector>

namespace exectest
{
std::string readAll(std::string const& path);
void writeAll(std::string const& path, std::string const& bytes, int mode = 0644);
int fileMode(std::string const& path);
bool exists(std::string const& path);
// Runs argv to its end; its standard output and error, and the exit code
// (-1 when it could not run).
int runProgram(std::vector<std::string> const& argv, std::string* output = nullptr);
// The directory of the test packages: demo-1.0, demo-2.0, demo2-1.0,
// demo3-1.0 and needy-1.0 (Requires: nosuchthing), each
// "<name>-<version>-1.noarch.rpm", noarch, one file under "/opt/demo", no
// scriptlets. Built once beside the test binary; "" when rpmbuild fails.
std::string testPackages();
// rpm -q of name in the package database under root.
std::string queryPackage(std::string const& root, std::string const& name);
} // namespace exectest
