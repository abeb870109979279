// swdl-sim: the model host of the software download's devices.
//   swdl-sim [--board NAME] --file BOARDFILE... [--node N]... [--all-nodes]
#include <swdlsim/SwdlSimModels.hpp>

#include <devsim/Host.hpp>

int main(int argc, char** argv)
{
    swdlsim::registerModels();
    return devsim::runHost(argc, argv, "swdl-sim", swdlsim::wireModels);
}
