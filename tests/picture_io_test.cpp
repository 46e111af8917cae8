// SPDX-License-Identifier: MIT
// Loading through libvips, in process: what only the loader's own threads
// can show.
#include "io/picture_io.h"
#include "io/png_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bmp2zqi {
namespace {

namespace fs = std::filesystem;

// The signals that end a run and must find the thread that cleans up after
// it: libvips's threads, which know nothing of temporary files, hold them.
TEST(PictureLoading, TheLoadersThreadsLeaveTheCleanupSignalsToTheProgram) {
    ASSERT_FALSE(startPictureLibrary("picture_io_test"));
    // Large enough to be scaled on several threads.
    const std::vector<std::uint8_t> grey(2000 * 1500, 128);
    const EncodedFile png = greyPng(grey, 2000, 1500);
    ASSERT_FALSE(png.error) << png.error.message;
    LoadOptions options;
    options.scaling = Scaling::kFit;
    options.targetWidth = 320;
    options.targetHeight = 240;
    const LoadedPicture picture = loadPicture(png.bytes, options);
    ASSERT_FALSE(picture.error) << picture.error.message;
    EXPECT_EQ(picture.width, 320);

    const unsigned long held = 1ul << (SIGHUP - 1) | 1ul << (SIGINT - 1) | 1ul << (SIGTERM - 1);
    const std::string self = std::to_string(::getpid());
    int others = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        std::string name;
        std::string blocked;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Name:")) name = line.substr(5);
            if (line.starts_with("SigBlk:")) blocked = line.substr(7);
        }
        ASSERT_FALSE(blocked.empty()) << task.path();
        EXPECT_EQ(std::stoul(blocked, nullptr, 16) & held, held) << "thread" << name;
        ++others;
    }
    EXPECT_GT(others, 0) << "libvips started no thread: nothing was shown";
    // The caller's own mask is as it was.
    sigset_t mask;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &mask), 0);
    EXPECT_FALSE(sigismember(&mask, SIGINT));
}

}  // namespace
}  // namespace bmp2zqi
