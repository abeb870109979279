// Shared declarations of the resource-manager, namespace and fd parts of
// libplat (not installed).
#ifndef PLAT_RM_INTERNAL_HPP
#define PLAT_RM_INTERNAL_HPP

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace plat_ns
{

// Lexical normalisation of an absolute path: collapses "//", drops "." and
// resolves ".." (never above "/"). Returns false for a relative or empty path.
bool normalise(const std::string& in, std::string& out);

// Splits "/net/<node>/rest": node name and "/rest" ("/" when empty). False
// when the path does not start with "/net/<node>".
bool splitNet(const std::string& path, std::string& node, std::string& rest);

// An attach path is acceptable when absolute, free of control characters and
// of "..", ".", "@" components and no longer than PLAT_PATH_MAX.
bool validAttachPath(const char* path);

struct Record
{
    pid_t pid = 0;
    int chid = -1;
    uint32_t handle = 0;
    uint32_t key = 0;
    unsigned long long start = 0; // owner's start time, guards against pid reuse
};

// Encodes/decodes the one-line text of an attach record.
std::string formatRecord(const Record& r);
bool parseRecord(const std::string& text, Record& r);

// Whether pid is alive and (when start != 0) still the process that started then.
bool processAlive(pid_t pid, unsigned long long start);
unsigned long long processStart(pid_t pid);

// Creates the record of normalised path on node nd (0 = own): 0, or an errno
// (EEXIST while a live owner holds it; a dead owner's record is replaced).
int attach(uint32_t nd, const std::string& path, const Record& r);
// Removes the record when it still is r's.
void detach(uint32_t nd, const std::string& path, const Record& r);

struct Match
{
    Record rec;
    std::string prefix; // attached path
    std::string rest;   // remainder relative to it ("" for the prefix itself)
};
// Live records on node nd whose path is a prefix of path, longest first.
std::vector<Match> lookup(uint32_t nd, const std::string& path);

// The names directly under normalised path on node nd that a live record
// serves (the name itself or a path below it), sorted; false when path leads
// to no record at all.
bool servedNames(uint32_t nd, const std::string& path, std::vector<std::string>& names);

} // namespace plat_ns

#endif
