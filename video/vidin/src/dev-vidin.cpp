// dev-vidin: the video capture driver.
#include <vidin/System.hpp>

int main(int argc, char** argv)
{
    return vidinMain(argc, argv);
}
