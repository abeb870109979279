// usbpower-model: the USB power monitor model's host ("/dev/usbPowerMonitor").
//   usbpower-model [--board NAME] [--file BOARDFILE]... [--node N]... [--threads N]
// Commands on stdin or the control node: oc PORT on|off, fail CODE ERRNO|off,
// gone, back, and the kit's (fault, set, status, ...).
#include <mediasim/UsbPowerMonitor.hpp>

#include <devsim/Board.hpp>
#include <devsim/Host.hpp>

int main(int argc, char** argv)
{
    return devsim::runHost(argc, argv, "usbpower-model",
                           [](devsim::Board& board)
                           {
                               auto& monitor = board.emplace<mediasim::UsbPowerMonitor>();
                               mediasim::addUsbPowerCommands(board, monitor);
                           });
}
