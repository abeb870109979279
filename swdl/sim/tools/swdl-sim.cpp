// swdl-sim: the model host of the software download's devices.
//   swdl-sim [--board NAME] --file BOARDFILE... [--node N]... [--all-nodes]
#include <swdlsim/SwdlSimModels.hpp>

#include <devsim/Host.hpp>

#include <cstdio>
#include <cstring>

// Runs the simulated devices of the software download as a host process. A request for help is
// answered before anything is registered or served; otherwise the models are registered and the
// untouched arguments go to devsim::runHost, whose result becomes the exit code.
int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        // the values of the options that take one are never a request for help
        for (const char* valued : {"--board", "--file", "--node", "--threads"})
            if (std::strcmp(argv[i], valued) == 0)
                ++i;
        if (i < argc && (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0))
        {
            std::printf("usage: swdl-sim [--board NAME] --file BOARDFILE... [--node N]... [--all-nodes] [--threads N]\n"
                        "Serves the software download's simulated devices (radio baseband, tuner chips,\n"
                        "reference clock, AVR, 25-series EEPROM, IOC, GPS receiver, satellite radio, DMB\n"
                        "module, INIC flasher, drive service, ...) as the board files describe them;\n"
                        "prints \"ready\" once it serves and takes control commands on stdin.\n"
                        "  --board NAME    the board's name (default swdl-sim)\n"
                        "  --file FILE     a board file; one for each\n"
                        "  --node N        serve on node N of the world; one for each\n"
                        "  --all-nodes     serve on every node of the world\n"
                        "  --threads N     dispatch threads of the board\n"
                        "  -h, --help      this text\n");
            return 0;
        }
    }
    // Has to come before runHost, which builds the devices that the board files describe from the
    // registered models.
    swdlsim::registerModels();
    // wireModels is passed as a callback because it walks the board's devices, which exist only
    // once the board files have been read.
    return devsim::runHost(argc, argv, "swdl-sim", swdlsim::wireModels);
}
