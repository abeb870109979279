// The main of a model host: serves a board, prints "ready" once it serves,
// takes control commands on stdin (answers on stdout) and ends on SIGTERM or
// SIGINT (status 0) or when a model stops it (a cut: "cut", status 3).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace devsim
{

class Board;

struct HostOptions
{
    std::string board;              // the board's name
    std::vector<std::string> files; // board files, read in order
    std::vector<std::string> nodes; // nodes to serve on (empty: this process's node)
    bool allNodes = false;          // every node of the world
    unsigned threads = 4;           // dispatch threads per board
    // With nodes: the program's own arguments without the node options, for
    // the one host process it starts per node (runHost(argc, argv) fills it;
    // empty: built from the fields above).
    std::vector<std::string> args;
};

// Fills a board after its files were read (chip models add their devices here).
using BoardSetup = std::function<void(Board& board)>;

// With several nodes (--node, repeatable, or --all-nodes) the host starts
// itself once per node and joins them: "ready" once every node serves, each
// command on stdin goes to every node and their answers come back as
// "<node>: <answer>"; a cut on one node ends all (status 3).
//
// Parses the common options
//   [--board NAME] [--file BOARDFILE]... [--node N]... [--all-nodes] [--threads N] [-h]
// (defaults: board name defaultName) and serves. The exit status: 0, 1 when
// serving failed, 2 for a bad option or board line, 3 after a cut.
int runHost(int argc, char** argv, const std::string& defaultName, const BoardSetup& setup = {});
// Serves with options already parsed.
int runHost(const HostOptions& options, const BoardSetup& setup = {});

} // namespace devsim
