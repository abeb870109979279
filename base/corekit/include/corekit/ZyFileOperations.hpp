#ifndef COREKIT_ZYFILEOPERATIONS_HPP
#define COREKIT_ZYFILEOPERATIONS_HPP

// File operations on paths (handed to the system as they are) and directory
// reading that survives interrupted system calls. Failures return false or
// the empty path with errno describing the cause.
#include <corekit/ZyFileHandle.hpp>

#include <dirent.h>

namespace ZyFileOperations
{
bool getFileStatus(CZyPath const& path, CZyFileStatus& status);
// The link itself, not its target.
bool getSymlinkStatus(CZyPath const& path, CZyFileStatus& status);
bool remove(CZyPath const& path);
bool rename(CZyPath const& from, CZyPath const& to);
// Creates link pointing to target.
bool createSymlink(CZyPath const& target, CZyPath const& link);
bool makeDir(CZyPath const& path, int mode);
// Creates the missing parents too. An existing directory under a
// non-root parent gives false with EEXIST.
bool makeDirRecursive(CZyPath const& path, int mode);
bool setPermissions(CZyPath const& path, int mode);
bool changeDir(CZyPath const& path);
CZyPath getCurrentDir();
// access(path, mode) == 0; error (when given) is false when granted,
// else whether the refusal had another reason than EACCES.
bool isGranted(CZyPath const& path, unsigned int mode, bool* error = nullptr);
// The lower-case name of the file system type of path.
bool getFileSystemType(CZyPath const& path, char* buffer, unsigned int length);
// pattern's leaf holds a "*", replaced by a name unique to this process,
// thread, second and call; the file is created exclusively and opened
// read-write. pattern holds the last name tried.
bool createUniqueFile(CZyPath& pattern, CZyFileHandle& handle);
// A file, or a directory with everything below it.
bool recursiveRemove(CZyPath const& path);
} // namespace ZyFileOperations

extern "C"
{
    DIR* marlock_qnx_safe_opendir(const char* path);
    int marlock_qnx_safe_closedir(DIR* dir);
    // Reads the next entry into *entry; *result is entry, or null at the end.
    int marlock_qnx_safe_readdir_r(DIR* dir, struct dirent* entry, struct dirent** result);
    int marlock_qnx_safe_readdir64_r(DIR* dir, struct dirent64* entry, struct dirent64** result);
}

#endif
