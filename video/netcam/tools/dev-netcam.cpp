// dev-netcam: the camera stream driver.
#include <netcam/NetcamDevice.hpp>

int main(int argc, char** argv)
{
    return netcamMain(argc, argv);
}
