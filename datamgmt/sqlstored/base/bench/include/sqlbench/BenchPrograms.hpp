#ifndef SQLBENCH_BENCHPROGRAMS_HPP
#define SQLBENCH_BENCHPROGRAMS_HPP

// Where the daemons a benchmark starts come from: the programs beside it
// unless ZY_BIN_DIR names their folder, the configuration library from
// ZY_LIB_DIR or the lib folder next to the programs.
#include <zybench/BesideMe.hpp>

#include <cstdlib>
#include <string>

namespace sqlbench
{
// Sets ZY_BIN_DIR where it is unset; returns the library folder.
inline std::string usePrograms()
{
    std::string bin = zybench::besideMe("");
    if (!bin.empty())
        bin.pop_back();
    setenv("ZY_BIN_DIR", std::getenv("ZY_BIN_DIR") ? std::getenv("ZY_BIN_DIR") : bin.c_str(), 1);
    return std::getenv("ZY_LIB_DIR") ? std::getenv("ZY_LIB_DIR") : bin + "/../lib";
}
} // namespace sqlbench

#endif
