// devsim-host: serves the generic devices of board files.
//   devsim-host [--board NAME] --file BOARDFILE... [--node N]... [--all-nodes]
#include <devsim/Host.hpp>

int main(int argc, char** argv)
{
    return devsim::runHost(argc, argv, "devsim-host");
}
