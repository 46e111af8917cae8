// SPDX-License-Identifier: MIT
// The converter as a user runs it: a real process, its console lines, its
// exit status and the bytes of the file it writes.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pictures.h"
#include "support.h"

namespace bmp2zqi {
namespace {

using testing::Bytes;
using testing::operator+;
using testing::zqiHeader;
namespace fs = std::filesystem;
namespace pics = pictures;

const std::string kProgram = BMP2ZQI_PATH;
const std::string kTitle = "bmp2zqi v2.4 (25/02/23): 24-bit BMP to four-grey .zqi";
const std::string kRule(53, '-');
const std::string kElapsed = "<elapsed>";

// A picture whose -nodither levels are `levels` (top row first): each level
// is drawn in the grey it stands for.
Bytes levelPicture(std::int32_t width, std::int32_t height, const std::vector<int>& levels,
                   const pics::BmpOptions& options = {}) {
    return pics::makeBmp(width, height, pics::levelGreys(width, height, levels), options);
}

Bytes grey100(const pics::BmpOptions& options = {}) {
    return pics::makeBmp(8, 2, pics::flat(8, 2, 100), options);
}

Bytes headersOnly(std::int32_t width, std::int32_t height, std::int16_t bitCount = 24,
                  std::uint32_t compression = 0) {
    return pics::makeBmp(width, height, {}, {.bitCount = bitCount, .compression = compression});
}

std::vector<std::string> converted(const std::string& name, const std::string& ditherLine,
                                   const std::string& sizeLine, std::int32_t width = 8,
                                   std::int32_t height = 2) {
    return {name + " : " + std::to_string(width) + " x " + std::to_string(height) + " x 24",
            "Converting 24bit -> 8Bit",
            ditherLine,
            "Converting to 4 pixels per byte",
            "Creating fake previous frame",
            "Compression: ",
            sizeLine,
            "Saving as " + name + ".zqi...",
            "Finished.",
            "",
            kElapsed};
}

std::vector<std::string> refused(const std::string& infoLine, std::vector<std::string> messages) {
    messages.insert(messages.begin(), infoLine);
    messages.insert(messages.end(), {"Aborted conversion", "Finished.", "", kElapsed});
    return messages;
}

const std::vector<std::string> kTooBig = {
    "Image size too big, images should be a maximum of 320x200.",
    "(The width should also be divisible by 4)"};

// Grey 100 over 8 x 2 pixels, in each mode (worked out by hand).
const Bytes kOrdered100 = zqiHeader(8, 2, 2, 0x22, 3) + Bytes{0xFE, 0x02, 0x8A};
const Bytes kDiffuse100 = zqiHeader(8, 2, 0, 0xA6, 4) + Bytes{0xA6, 0xAA, 0xA6, 0xAA};
const Bytes kNoDither100 = zqiHeader(8, 2, 2, 0xAA, 1) + Bytes{0xFC};

struct CliCase {
    std::string name;
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> args;   // after the program's name
    std::vector<std::string> lines;  // after the title and the rule
    std::optional<std::pair<std::string, Bytes>> output;
    std::vector<std::string> folders = {};
};

std::vector<CliCase> cases() {
    const Bytes white320x200 = pics::makeBmp(320, 200, pics::flat(320, 200, 255));
    return {
        {"only options", {}, {"-diffuse"}, {"Could not find the file []..."}, {}},
        {"empty argument", {}, {""}, {"Could not find the file []..."}, {}},
        {"missing input", {}, {"nothere.bmp"}, {"Could not find the file [nothere.bmp]..."}, {}},
        {"name starting with a dash is an option",
         {{"-pic.bmp", grey100()}},
         {"-pic.bmp"},
         {"Could not find the file []..."},
         {}},
        {"program name is never the input",
         {},
         {kProgram, "-nodither"},
         {"Could not find the file []..."},
         {}},
        {"directory",
         {},
         {"folder.bmp"},
         {"Exception caught opening input file!"},
         {},
         {"folder.bmp"}},
        {"empty file",
         {{"empty.bmp", {}}},
         {"empty.bmp"},
         refused("empty.bmp : 0 x 0 x 0", {"Images should be 24bit colour."}),
         {}},
        {"one row too many",
         {{"big.bmp", headersOnly(320, 241)}},
         {"big.bmp"},
         refused("big.bmp : 320 x 241 x 24", kTooBig),
         {}},
        {"one column too many",
         {{"big.bmp", headersOnly(321, 240)}},
         {"big.bmp"},
         refused("big.bmp : 321 x 240 x 24", kTooBig),
         {}},
        {"top-down",
         {{"td.bmp", headersOnly(100, -100)}},
         {"td.bmp"},
         refused("td.bmp : 100 x -100 x 24", kTooBig),
         {}},
        {"both sizes negative",
         {{"neg.bmp", headersOnly(-100, -100)}},
         {"neg.bmp"},
         refused("neg.bmp : -100 x -100 x 24", kTooBig),
         {}},
        {"product above 32 bits",
         {{"huge.bmp", headersOnly(65536, 65536)}},
         {"huge.bmp"},
         refused("huge.bmp : 65536 x 65536 x 24", kTooBig),
         {}},
        {"width beyond the header's 16 bits",
         {{"wide.bmp", headersOnly(65536, 1)}},
         {"wide.bmp"},
         refused("wide.bmp : 65536 x 1 x 24", kTooBig),
         {}},
        {"every rule broken",
         {{"rle8.bmp", headersOnly(1000, 1000, 8, 1)}},
         {"rle8.bmp"},
         refused("rle8.bmp : 1000 x 1000 x 8",
                 {kTooBig[0], kTooBig[1], "Images should be uncompressed (raw).",
                  "Images should be 24bit colour."}),
         {}},
        {"32-bit colour",
         {{"rgb32.bmp", headersOnly(10, 10, 32)}},
         {"rgb32.bmp"},
         refused("rgb32.bmp : 10 x 10 x 32", {"Images should be 24bit colour."}),
         {}},
        {"bit count FFFF",
         {{"ff.bmp", headersOnly(10, 10, -1)}},
         {"ff.bmp"},
         refused("ff.bmp : 10 x 10 x -1", {"Images should be 24bit colour."}),
         {}},
        {"ordered by default",
         {{"p.bmp", grey100()}},
         {"p.bmp"},
         converted("p.bmp", "Ordered dithering", "+ Delta 1 Size:3"),
         {{"p.bmp.zqi", kOrdered100}}},
        {"diffuse after the name",
         {{"p.bmp", grey100()}},
         {"p.bmp", "-diffuse"},
         converted("p.bmp", "Diffusing", "+ RAW Size:4"),
         {{"p.bmp.zqi", kDiffuse100}}},
        {"diffuse before the name",
         {{"p.bmp", grey100()}},
         {"-diffuse", "p.bmp"},
         converted("p.bmp", "Diffusing", "+ RAW Size:4"),
         {{"p.bmp.zqi", kDiffuse100}}},
        {"last option wins",
         {{"p.bmp", grey100()}},
         {"-diffuse", "-nodither", "p.bmp"},
         converted("p.bmp", "No Dither", "+ Delta 1 Size:1"),
         {{"p.bmp.zqi", kNoDither100}}},
        {"unknown options are ignored",
         {{"p.bmp", grey100()}},
         {"-x", "-Diffuse", "p.bmp", "-ordered"},
         converted("p.bmp", "Ordered dithering", "+ Delta 1 Size:3"),
         {{"p.bmp.zqi", kOrdered100}}},
        {"last file name wins, earlier ones are not tested",
         {{"b.bmp", grey100()}},
         {"a.bmp", "b.bmp"},
         converted("b.bmp", "Ordered dithering", "+ Delta 1 Size:3"),
         {{"b.bmp.zqi", kOrdered100}}},
        {"delta 2 wins",
         {{"d2.bmp", levelPicture(24, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3})}},
         {"-nodither", "d2.bmp"},
         converted("d2.bmp", "No Dither", "+ Delta 2 Size:5", 24, 1),
         {{"d2.bmp.zqi", zqiHeader(24, 1, 3, 0x00, 5) + Bytes{0xFD, 3, 1, 2, 3}}}},
        {"tiny picture has an empty frame",
         {{"dot.bmp", levelPicture(1, 1, {3})}},
         {"dot.bmp"},
         converted("dot.bmp", "Ordered dithering", "+ RAW Size:0", 1, 1),
         {{"dot.bmp.zqi", zqiHeader(1, 1, 0, 0, 0)}}},
        {"row filler is skipped",
         {{"odd.bmp", levelPicture(3, 2, {0, 3, 0, 3, 0, 3})}},
         {"odd.bmp", "-nodither"},
         converted("odd.bmp", "No Dither", "+ RAW Size:1", 3, 2),
         {{"odd.bmp.zqi", zqiHeader(3, 2, 0, 0x33, 1) + Bytes{0x33}}}},
        {"124-byte info header, pixels at bfOffBits",
         {{"v5.bmp", grey100({.infoHeaderBytes = 124, .offBits = 138})}},
         {"v5.bmp"},
         converted("v5.bmp", "Ordered dithering", "+ Delta 1 Size:3"),
         {{"v5.bmp.zqi", kOrdered100}}},
        {"gap before the pixels",
         {{"gap.bmp", grey100({.offBits = 300})}},
         {"gap.bmp"},
         converted("gap.bmp", "Ordered dithering", "+ Delta 1 Size:3"),
         {{"gap.bmp.zqi", kOrdered100}}},
        {"bfOffBits inside the headers reads from 54",
         {{"low.bmp", grey100({.offBits = 0})}},
         {"low.bmp"},
         converted("low.bmp", "Ordered dithering", "+ Delta 1 Size:3"),
         {{"low.bmp.zqi", kOrdered100}}},
        {"320 x 200 header bytes",
         {{"white.bmp", white320x200}},
         {"white.bmp"},
         converted("white.bmp", "Ordered dithering", "+ Delta 2 Size:126", 320, 200),
         {{"white.bmp.zqi", zqiHeader(320, 200, 3, 0, 126) + Bytes(125, 0x81) + Bytes{0x83}}}},
        {"name without extension",
         {{"photo", grey100()}},
         {"photo"},
         converted("photo", "Ordered dithering", "+ Delta 1 Size:3"),
         {{"photo.zqi", kOrdered100}}},
        {"name ending in a dot",
         {{"photo.", grey100()}},
         {"photo."},
         converted("photo.", "Ordered dithering", "+ Delta 1 Size:3"),
         {{"photo..zqi", kOrdered100}}},
        {"existing output is replaced",
         {{"p.bmp", grey100()}, {"p.bmp.zqi", Bytes(1000, 0xEE)}},
         {"p.bmp"},
         converted("p.bmp", "Ordered dithering", "+ Delta 1 Size:3"),
         {{"p.bmp.zqi", kOrdered100}}},
    };
}

void expectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                 const std::string& name) {
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == kElapsed) {
            EXPECT_TRUE(std::regex_match(actual[i], std::regex("Elapsed time: [0-9]+ms")))
                << name << ": " << actual[i];
        } else {
            EXPECT_EQ(actual[i], expected[i]) << name << ", line " << i + 1;
        }
    }
}

std::vector<std::string> zqiFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".zqi") names.push_back(entry.path().filename());
    return names;
}

TEST(Cli, ConsoleLinesStatusAndOutputFile) {
    for (const CliCase& c : cases()) {
        testing::TempDir dir;
        for (const auto& [name, bytes] : c.files) testing::writeFile(dir.path / name, bytes);
        for (const auto& folder : c.folders) fs::create_directory(dir.path / folder);
        std::vector<std::string> args = {kProgram};
        args.insert(args.end(), c.args.begin(), c.args.end());

        const testing::Result result = testing::run(kProgram, args, dir.path);
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.err, "") << c.name;
        std::vector<std::string> expected = {kTitle, kRule};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expectLines(result.lines(), expected, c.name);
        EXPECT_EQ(result.out.back(), '\n') << c.name;

        if (c.output) {
            EXPECT_EQ(testing::readFile(dir.path / c.output->first), c.output->second) << c.name;
        } else {
            EXPECT_EQ(zqiFiles(dir.path), std::vector<std::string>{}) << c.name;
        }
    }
}

TEST(Cli, NoArgumentsPrintsUsageWithTheProgramName) {
    testing::TempDir dir;
    for (const std::string& argv0 : {kProgram, std::string("bmp2zqi")}) {
        const testing::Result result = testing::run(kProgram, {argv0}, dir.path);
        EXPECT_EQ(result.status, 0);
        expectLines(result.lines(),
                    {kTitle, kRule, "Usage: " + argv0 + " [option] myfile.bmp",
                     "Options: -nodither , -ordered (default), -diffuse"},
                    argv0);
    }
}

TEST(Cli, AFifoIsReadAndGivesWhatTheMappedFileGives) {
    // A regular file is mapped; a FIFO cannot be, and is read. Same lines
    // (but for the name and the time), same bytes, in every mode.
    testing::TempDir dir;
    const Bytes picture = testing::readFile(BMP2ZQI_SAMPLE);
    testing::writeFile(dir.path / "file.bmp", picture);
    ASSERT_EQ(::mkfifo((dir.path / "fifo.bmp").c_str(), 0600), 0);
    for (const char* mode : {"-ordered", "-diffuse", "-nodither"}) {
        const testing::Result fromFile =
            testing::run(kProgram, {kProgram, mode, "file.bmp"}, dir.path);
        std::thread writer([&] { testing::writeFile(dir.path / "fifo.bmp", picture); });
        const testing::Result fromFifo =
            testing::run(kProgram, {kProgram, mode, "fifo.bmp"}, dir.path);
        writer.join();
        ASSERT_EQ(fromFifo.status, 0) << mode;
        auto lines = fromFile.lines();
        for (auto& line : lines)
            line = std::regex_replace(line, std::regex("file\\.bmp"), "fifo.bmp");
        auto fifoLines = fromFifo.lines();
        lines.pop_back();  // the elapsed time
        fifoLines.pop_back();
        EXPECT_EQ(fifoLines, lines) << mode;
        EXPECT_EQ(testing::readFile(dir.path / "fifo.bmp.zqi"),
                  testing::readFile(dir.path / "file.bmp.zqi"))
            << mode;
    }
}

// The input is mapped, and another process may cut it short during the run:
// the run then ends as a read failure does (status 1 and one line), never by
// SIGBUS. The cut comes at a random moment of each of many runs.
TEST(Cli, AnInputCutShortDuringTheRunIsAReadFailure) {
    testing::TempDir dir;
    const Bytes picture = testing::readFile(BMP2ZQI_SAMPLE);
    std::mt19937 rng(21);
    int cutInTime = 0;
    for (int run = 0; run < 400; ++run) {
        testing::writeFile(dir.path / "in.bmp", picture);
        const auto delay = std::chrono::microseconds(rng() % 1500);
        std::thread cutter([&] {
            std::this_thread::sleep_for(delay);
            fs::resize_file(dir.path / "in.bmp", 54);
        });
        const testing::Result result = testing::run(kProgram, {kProgram, "in.bmp"}, dir.path);
        cutter.join();
        ASSERT_EQ(result.signal, 0) << "run " << run << " died of signal " << result.signal;
        if (result.status == 1) {
            ++cutInTime;
            EXPECT_EQ(result.err, "bmp2zqi: Enforcement failed (Input/output error)\n");
        } else {
            ASSERT_EQ(result.status, 0) << result.err;
        }
    }
    RecordProperty("runs cut while mapped", cutInTime);
}

TEST(Cli, TheSamplePictureConverts) {
    testing::TempDir dir;
    fs::copy_file(BMP2ZQI_SAMPLE, dir.path / "sample.bmp");
    for (const char* mode : {"-ordered", "-diffuse", "-nodither"}) {
        const testing::Result result =
            testing::run(kProgram, {kProgram, mode, "sample.bmp"}, dir.path);
        ASSERT_EQ(result.status, 0) << mode;
        const Bytes zqi = testing::readFile(dir.path / "sample.bmp.zqi");
        ASSERT_GE(zqi.size(), 20u);
        EXPECT_EQ(Bytes(zqi.begin() + 4, zqi.begin() + 8), (Bytes{0x01, 0x40, 0x00, 0xF0}));
        EXPECT_EQ(zqi.size() - 20, std::size_t{zqi[18]} << 8 | zqi[19]) << mode;
    }
}

struct FailureCase {
    std::string name;
    std::string input;  // file name on the command line
    std::string stdoutPath;
    std::string lastLine;  // the last console line before the failure ("" if not checked)
    std::string message;   // what standard error must contain
    std::function<void()> inChild = {};
    bool outputAsNormal = false;  // the .zqi must be what a run without the failure writes
};

// A relative path of about 4,000 characters, so that the console text (which
// names the input twice) is more than the 8 KB console buffer.
std::string longPath() {
    std::string path;
    for (int i = 0; i < 20; ++i) path += std::string(200, static_cast<char>('a' + i)) + "/";
    return path + "p.bmp";
}

void limitFileSize(rlim_t bytes) {
    const rlimit limit{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
}

TEST(Cli, UnhandledFailuresExitWithStatus1AndAReport) {
    const std::vector<FailureCase> failures = {
        {"output name is a folder", "dir.bmp", "", "+ Delta 1 Size:3",
         "Cannot open file `dir.bmp.zqi' in mode `wb' (Is a directory)"},
        {"output goes to a full device", "full.bmp", "", "Saving as full.bmp.zqi...",
         "Wrote 0 instead of 1 objects of type Myzqiheader to file `full.bmp.zqi' (No space left "
         "on device)"},
        {"input cannot be read", "/proc/self/mem", "", kRule,
         "Enforcement failed (Input/output error)"},
        {"console is a full device", "p.bmp", "/dev/full", "",
         "Could not write to the console (No space left on device)"},
        {"console closed, console text longer than its buffer", longPath(), "", "",
         "Could not write to the console (Bad file descriptor)", [] { ::close(1); }, true},
        {"file-size limit below the output", "noise.bmp", "", "Saving as noise.bmp.zqi...",
         "Wrote 8172 instead of 19200 objects of type unsigned char to file `noise.bmp.zqi' "
         "(File too large)",
         [] { limitFileSize(8192); }},
    };
    for (const FailureCase& f : failures) {
        testing::TempDir dir;
        testing::writeFile(dir.path / "p.bmp", grey100());
        // Each input's output name is set up to fail its own way.
        testing::writeFile(dir.path / "dir.bmp", grey100());
        fs::create_directory(dir.path / "dir.bmp.zqi");
        testing::writeFile(dir.path / "full.bmp", grey100());
        fs::create_symlink("/dev/full", dir.path / "full.bmp.zqi");
        testing::writeFile(dir.path / "noise.bmp",
                           pics::makeBmp(320, 240, pics::noise(320, 240, 5)));
        const fs::path input = dir.path / f.input;
        fs::create_directories(input.parent_path());
        if (!fs::exists(input)) testing::writeFile(input, grey100());

        const testing::Result result = testing::run(kProgram, {kProgram, f.input}, dir.path,
                                                    f.stdoutPath, "/dev/null", f.inChild);
        EXPECT_EQ(result.status, 1) << f.name;
        EXPECT_NE(result.err.find(f.message), std::string::npos) << f.name << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << f.name;
        if (!f.lastLine.empty()) {
            ASSERT_FALSE(result.lines().empty()) << f.name;
            EXPECT_EQ(result.lines().back(), f.lastLine) << f.name;
        }
        EXPECT_EQ(result.out.find("Finished."), std::string::npos) << f.name;
        if (f.outputAsNormal) {
            const Bytes written = testing::readFile(dir.path / (f.input + ".zqi"));
            ASSERT_EQ(testing::run(kProgram, {kProgram, f.input}, dir.path).status, 0) << f.name;
            EXPECT_EQ(written, testing::readFile(dir.path / (f.input + ".zqi"))) << f.name;
            EXPECT_GT(written.size(), 20u) << f.name;
        }
    }
}

TEST(Cli, AHugePixelOffsetConvertsLikeMissingPixels) {
    // A sparse file of 4 GB whose pixels, at bfOffBits 0xFFFFFFF0, lie past its end:
    // the pixels are all missing, so they are zero, as in a file cut off after its headers.
    testing::TempDir dir;
    testing::writeFile(dir.path / "huge.bmp", headersOnly(16, 4));
    Bytes header = testing::readFile(dir.path / "huge.bmp");
    header[10] = 0xF0;
    header[11] = header[12] = header[13] = 0xFF;
    testing::writeFile(dir.path / "huge.bmp", header);
    fs::resize_file(dir.path / "huge.bmp", 0xFFFFFFF0u - 16);
    testing::writeFile(dir.path / "cut.bmp", headersOnly(16, 4));

    for (const char* name : {"huge.bmp", "cut.bmp"}) {
        ASSERT_EQ(testing::run(kProgram, {kProgram, name}, dir.path).status, 0) << name;
    }
    EXPECT_EQ(testing::readFile(dir.path / "huge.bmp.zqi"),
              testing::readFile(dir.path / "cut.bmp.zqi"));
}

}  // namespace
}  // namespace bmp2zqi
