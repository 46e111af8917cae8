// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "io/output_file.h"
#include "programs/bmp2zqi.h"

int main(int argc, char** argv) {
    const bmp2zqi::ClosedDescriptors closed = bmp2zqi::prepareProcess();
    if (closed.out) {
        // Console text cannot go anywhere; swallowing it, rather than failing at whichever line
        // fills the buffer, keeps the output file the same as with any closed console.
        const int sink = ::open("/dev/null", O_WRONLY);
        if (sink >= 0 && sink != 1) {
            ::dup2(sink, 1);
            ::close(sink);
        }
    }
    const std::vector<std::string> args(argv, argv + argc);
    return bmp2zqi::runConverter(args, stdout, stderr, closed.out);
}
