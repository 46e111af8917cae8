#include <string>
#include <vector>

#include "bmp2zqi.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return bmp2zqi::runConverter(args, stdout, stderr);
}
