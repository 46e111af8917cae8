// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "io/output_file.h"
#include "programs/zqi2bmp.h"

int main(int argc, char** argv) {
    bmp2zqi::prepareProcess();
    const std::vector<std::string> args(argv, argv + argc);
    return bmp2zqi::runZqi2bmp(args, stdin, stdout, stderr);
}
