// Test kit of the mount table: file-system images made and damaged with the
// real tools, and programs run with their output captured.
#pragma once

#include <string>
#include <vector>

namespace plat
{
namespace test
{

// Runs argv (argv[0] looked up in PATH, then in /usr/sbin and /sbin) and
// waits for it: its exit status, or -1 when it could not start or ended by a
// signal. Its stdout (and stderr) go to *out when given.
int runProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

// A file of kib KiB of zeros (parent directories made).
bool zeroImage(const std::string& path, unsigned kib);
// A fresh ext4 file system of kib KiB.
bool makeExt4(const std::string& path, unsigned kib = 4096);
// A fresh vfat file system of kib KiB.
bool makeVfat(const std::string& path, unsigned kib = 4096);
// debugfs -w with these requests ("ssv state 0", "clri <2>").
bool debugfsWrite(const std::string& path, const std::vector<std::string>& requests);
// A file system marked not clean whose root inode is cleared.
bool damageExt(const std::string& path);
// The value of a "Name:   value" line of dumpe2fs -h, or "".
std::string dumpe2fsField(const std::string& path, const std::string& name);
// A fresh vfat file system of kib KiB with a volume label (mkfs.vfat -n).
bool makeLabelledVfat(const std::string& path, const std::string& label, unsigned kib = 4096);
// A fresh ext2 file system of kib KiB with a volume label (mkfs.ext2 -L).
bool makeLabelledExt2(const std::string& path, const std::string& label, unsigned kib = 4096);

// Moves the calling process into a mount namespace of its own whose mounts
// propagate nowhere, so that a real mount leaks to no other process. Call
// it in a child process of a single thread (a fork of the test). False
// with the reason in *why (not root, no namespaces).
bool privateMountNamespace(std::string* why);

} // namespace test
} // namespace plat
