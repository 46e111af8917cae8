// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "io/output_file.h"
#include "programs/zqi_cli.h"

int main(int argc, char** argv) {
    bmp2zqi::prepareProcess();
    const std::vector<std::string> args(argv, argv + argc);
    return bmp2zqi::runZqi(args, stdin, stdout, stderr);
}
