// Process names, and a walk over the screen's window tree ("/dev/screen":
// one directory per process id, "win-N" directories in it, each holding a
// text file of its own name with an "id string = " line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <dirent.h>

namespace communication
{

// The process's executable without its directories, in buffer (at most
// size - 1 characters); its length, or 0 with an empty text when the process
// cannot be examined.
size_t getPidNameForId(uint64_t pid, char* buffer, size_t size);
// The first process whose executable has that name, or -1.
int64_t getIdForPidName(const char* name);

class ScreenWindowDirIterator
{
public:
    struct DirEntry
    {
        DirEntry() : pid(0), window(0), name(nullptr), process(nullptr) {}
        // Takes "win-" followed by the window number.
        bool setName(const char* dirName);
        // The window's file, in the process directory as it is named.
        void createFilename(char* buffer, size_t size) const;

        uint32_t pid;
        uint32_t window;
        const char* name;
        const char* process; // the process directory's name ("12ab" for 12)
    };

    ScreenWindowDirIterator();
    ~ScreenWindowDirIterator();
    ScreenWindowDirIterator(const ScreenWindowDirIterator&) = delete;
    ScreenWindowDirIterator& operator=(const ScreenWindowDirIterator&) = delete;

    bool atEnd() const { return m_screenDir == nullptr; }
    const DirEntry& entry() const { return m_entry; }
    void nextProcessDir();
    void nextWindowDir();
    // The window's id string; valid until the next call.
    const char* readIdString();

private:
    bool openProcessDir();

    DirEntry m_entry;
    uint32_t m_lastWindow;
    char* m_path;
    DIR* m_screenDir;
    struct dirent* m_screenEntry;
    DIR* m_processDir;
    struct dirent* m_processEntry;
};

} // namespace communication
