// SPDX-License-Identifier: MIT
// zqi2bmp and the .zqi reader: round trips through both programs, refusal of
// every kind of damaged file, and the converter over a public BMP suite.
#include "codec.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>

#include "format/zq1.h"
#include "format/zqi_reader.h"
#include "pictures.h"
#include "support.h"

namespace bmp2zqi {
namespace {

using testing::Bytes;
using testing::operator+;
using testing::zqiHeader;
namespace fs = std::filesystem;
namespace pics = pictures;

// Both paths are fixed when the tests are compiled. Each is used as the program to start and again
// as its argv[0].
const std::string kConverter = BMP2ZQI_PATH;
const std::string kDecoder = ZQI2BMP_PATH;

// Pixels are packed four to a byte, two bits each, the first in the high bits. 1B gives levels 0 1
// 2 3 and E4 gives 3 2 1 0, and these eight run on across the 3-pixel rows without any alignment.
TEST(ZqiToBmp, GreyLevelsBottomUpRowsPaddedAndUnpackedPixelsWhite) {
    // 3 x 3 pixels: the frame holds 8 of them; the ninth is written at level 0.
    const ZqiImage image{3, 3, kRaw, 0, {0x1B, 0xE4}};
    const Bytes bmp = zqiToBmp(image.width, image.height, image.frame);
    // A row of 3 pixels takes 9 bytes and is padded to 12, because BMP rows end on a multiple of
    // four. Three rows and the 54 header bytes make 90, the size stored in the file header below.
    ASSERT_EQ(bmp.size(), 54u + 3 * 12);
    const Bytes fileHeader(bmp.begin(), bmp.begin() + 14);
    EXPECT_EQ(fileHeader, (Bytes{'B', 'M', 90, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}));
    // These are the low bytes of little-endian header fields: info header size, width, height and
    // bits per pixel.
    EXPECT_EQ(bmp[14], 40);
    EXPECT_EQ(bmp[18], 3);
    EXPECT_EQ(bmp[22], 3);
    EXPECT_EQ(bmp[28], 24);
    // Rows are counted from the bottom because a BMP with a positive height stores its last row
    // first. One channel per pixel is returned, and the three padding bytes at the end of the row
    // are checked to be zero.
    auto row = [&](int fromBottom) {
        Bytes greys;
        for (int x = 0; x < 3; ++x) greys.push_back(bmp[54 + 12 * fromBottom + 3 * x]);
        const Bytes filler(bmp.begin() + 54 + 12 * fromBottom + 9,
                           bmp.begin() + 54 + 12 * fromBottom + 12);
        EXPECT_EQ(filler, Bytes(3, 0));
        return greys;
    };
    // Levels, top row first: 0 1 2 | 3 3 2 | 1 0 (missing: 0).
    EXPECT_EQ(row(2), (Bytes{255, 171, 85}));
    EXPECT_EQ(row(1), (Bytes{0, 0, 85}));
    EXPECT_EQ(row(0), (Bytes{171, 255, 255}));
}

// 4-level grey pictures, top row first, built so that each coding wins.
pics::Pixels fourLevels(std::int32_t width, std::int32_t height, int kind) {
    // Indexed by level: 0 is white and 3 is black, the same greys the decoder writes. Without that
    // match the decoded pixels couldn't equal the originals.
    static constexpr std::uint8_t kGrey[] = {255, 171, 85, 0};
    // The kind is the seed, so a given picture is the same on each run.
    std::mt19937 rng(static_cast<std::uint32_t>(kind));
    pics::Pixels pixels;
    // y runs down from the last row, so the bytes are in the order in which a bottom-up BMP stores
    // them. RoundTrip relies on this when it compares them directly with the data after the
    // decoded file's header.
    for (std::int32_t y = height - 1; y >= 0; --y) {
        for (std::int32_t x = 0; x < width; ++x) {
            int level = 0;
            if (kind == 0) level = static_cast<int>(rng() % 4);        // noise: RAW
            // A block is 16 pixels wide, or four whole frame bytes, so each byte within it holds
            // one repeated level.
            if (kind == 1) level = (x / 16 + y / 8) % 3 == 0 ? 2 : 0;  // blocks: Delta 1
            if (kind == 2) level = y < height / 2 ? static_cast<int>(rng() % 4) : 0;  // Delta 2
            const std::uint8_t grey = kGrey[level];
            pixels.insert(pixels.end(), {grey, grey, grey});
        }
    }
    return pixels;
}

TEST(RoundTrip, ConvertDecodeConvertGivesTheSameFile) {
    const struct {
        int kind;
        std::uint8_t method;
    } cases[] = {{0, kRaw}, {1, kDelta1}, {2, kDelta2}};
    for (const auto& c : cases) {
        testing::TempDir dir;
        // 64 pixels of three bytes make 192 bytes, already a multiple of four. The rows need no
        // padding, so the pixel vector can be compared with the file as it stands.
        const pics::Pixels pixels = fourLevels(64, 40, c.kind);
        testing::writeFile(dir.path / "a.bmp", pics::makeBmp(64, 40, pixels));
        // Dithering is switched off so that the four greys go through as they are.
        ASSERT_EQ(testing::run(kConverter, {kConverter, "-nodither", "a.bmp"}, dir.path).status, 0);
        const Bytes first = testing::readFile(dir.path / "a.bmp.zqi");
        // This must stop the test before byte 13 of a truncated file is read.
        ASSERT_GE(first.size(), 20u);
        // The method is a big-endian 16-bit field at offset 12, so its value is in byte 13. The
        // check makes sure that each picture really exercises the coding it was built for.
        EXPECT_EQ(first[13], c.method) << "kind " << c.kind;

        const testing::Result decoded = testing::run(kDecoder, {kDecoder, "a.bmp.zqi"}, dir.path);
        ASSERT_EQ(decoded.status, 0) << decoded.err;
        const Bytes bmp = testing::readFile(dir.path / "a.bmp.zqi.bmp");
        ASSERT_EQ(bmp.size(), 54u + pixels.size());
        EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.end()), pixels) << "kind " << c.kind;

        // Converting the decoded picture again must give identical bytes, which covers the header
        // and the choice of coding as well as the pixels.
        ASSERT_EQ(
            testing::run(kConverter, {kConverter, "-nodither", "a.bmp.zqi.bmp"}, dir.path).status,
            0);
        EXPECT_EQ(testing::readFile(dir.path / "a.bmp.zqi.bmp.zqi"), first) << "kind " << c.kind;
    }
}

TEST(Zqi2bmp, PipesThroughStandardInputAndOutput) {
    testing::TempDir dir;
    // The payload is for a two-byte frame over a fill of 00: FF skips one byte, which stays 00,
    // and 01 FF writes one byte FF. The skipped byte shows that the fill from the header is used
    // as the previous frame.
    const Bytes zqi = zqiHeader(8, 1, kDelta1, 0x00, 3) + Bytes{0xFF, 0x01, 0xFF};
    testing::writeFile(dir.path / "p.zqi", zqi);

    const testing::Result toFile = testing::run(kDecoder, {kDecoder, "-", "out.bmp"}, dir.path, {},
                                                (dir.path / "p.zqi").string());
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    const Bytes bmp = testing::readFile(dir.path / "out.bmp");
    const testing::Result toStdout = testing::run(kDecoder, {kDecoder, "p.zqi", "-"}, dir.path);
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    // The same picture must come out whether the decoder writes to a named file or to a pipe, so
    // the first run's file serves as the expected output of the second.
    EXPECT_EQ(Bytes(toStdout.out.begin(), toStdout.out.end()), bmp);
    ASSERT_EQ(bmp.size(), 54u + 24);
    // Pixels 0..3 level 0, 4..7 level 3.
    EXPECT_EQ(Bytes(bmp.begin() + 54, bmp.end()), Bytes(12, 255) + Bytes(12, 0));

    // Two bytes can't hold a header. The message has to say standard input where a file name would
    // otherwise stand.
    testing::writeFile(dir.path / "bad.zqi", Bytes{'z', 'q'});
    const testing::Result bad = testing::run(kDecoder, {kDecoder, "-", "out2.bmp"}, dir.path, {},
                                             (dir.path / "bad.zqi").string());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "zqi2bmp: standard input: offset 2: file ends inside the 20-byte header\n");

    const testing::Result full =
        testing::run(kDecoder, {kDecoder, "p.zqi", "-"}, dir.path, "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "zqi2bmp: standard output: No space left on device\n");
}

TEST(Zqi2bmp, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // start of standard output
        std::string err;  // all of standard error
    };
    const std::string usage = "Usage: zqi2bmp INPUT.zqi [OUTPUT.bmp]\n";
    // Status 2 is for a wrong command line and comes with the usage text on standard error; status
    // 1 is for a file that can't be read. After "--", arguments are file names even if they begin
    // with a dash, so "-- -h" looks for a file called -h.
    const std::vector<Case> cases = {
        {{"--help"}, 0, usage, ""},
        {{"a.zqi", "-h"}, 0, usage, ""},
        {{"--version"}, 0, "zqi2bmp " BMP2ZQI_VERSION "\n", ""},
        {{"--", "-h"}, 1, "", "zqi2bmp: -h: No such file or directory\n"},
        {{}, 2, "", usage},
        {{"a.zqi", "b.bmp", "c"}, 2, "", usage},
        {{"-"}, 2, "", "zqi2bmp: reading standard input needs an OUTPUT\n" + usage},
        {{"-x", "a.zqi"}, 2, "", "zqi2bmp: unknown option -x\n" + usage},
        {{"missing.zqi"}, 1, "", "zqi2bmp: missing.zqi: No such file or directory\n"},
        {{"folder"}, 1, "", "zqi2bmp: folder: Is a directory\n"},
        {{"--", "-dash.zqi"}, 0, "", ""},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, so the output of one can't affect another.
        testing::TempDir dir;
        fs::create_directory(dir.path / "folder");
        testing::writeFile(dir.path / "-dash.zqi", zqiHeader(4, 1, kRaw, 0, 1) + Bytes{0x1B});
        std::vector<std::string> args = {kDecoder};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const testing::Result result = testing::run(kDecoder, args, dir.path);
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(result.status, c.status) << name;
        // Only the beginning of standard output is compared, so the help text may go on after its
        // usage line. An empty expectation therefore matches any output, whereas standard error is
        // compared in full.
        EXPECT_EQ(result.out.substr(0, c.out.size()), c.out) << name;
        EXPECT_EQ(result.err, c.err) << name;
    }
}

// The two decoding programs answer help and version alike, with one version:
// the project's.
TEST(Zqi2bmp, HelpAndVersionAsZqiGivesThem) {
    std::vector<std::string> programs = {kDecoder};
#ifdef ZQI_PATH
    programs.push_back(ZQI_PATH);
#endif
    testing::TempDir dir;
    for (const std::string& program : programs) {
        // The expected program name is taken from the path, so both programs go through the same
        // checks.
        const std::string name = fs::path(program).filename().string();
        std::string help;
        for (const char* option : {"-h", "--help"}) {
            const testing::Result result = testing::run(program, {program, option}, dir.path);
            EXPECT_EQ(result.status, 0) << name << " " << option;
            EXPECT_EQ(result.err, "") << name << " " << option;
            EXPECT_TRUE(result.out.starts_with("Usage: " + name + " ")) << name << " " << option;
            // The first option's text is kept and the second is compared with it, so the two
            // spellings can't drift apart.
            if (help.empty()) help = result.out;
            EXPECT_EQ(result.out, help) << name << ": -h and --help differ";
        }
        for (const char* option : {"-V", "--version"}) {
            const testing::Result result = testing::run(program, {program, option}, dir.path);
            EXPECT_EQ(result.status, 0) << name << " " << option;
            // The adjacent literals are joined before the + applies, which requires
            // BMP2ZQI_VERSION to be a string literal.
            EXPECT_EQ(result.out, name + " " BMP2ZQI_VERSION "\n") << option;
        }
    }
}

TEST(Zqi2bmp, RefusesDamagedFilesAndLeavesNoOutput) {
    struct Case {
        const char* name;
        Bytes file;
        std::string reason;
    };
    // 16 x 1 pixels: a 4-byte frame.
    auto file = [](std::uint8_t method, const Bytes& payload, std::uint8_t fill = 0) {
        // The header states the payload's true size, so a bad payload gets past the size check and
        // its own fault is the one reported. Cases that need a contradicted size append a byte
        // afterwards.
        return zqiHeader(16, 1, method, fill, static_cast<std::uint16_t>(payload.size())) + payload;
    };
    Bytes wrongMagic = file(kRaw, Bytes(4, 0));
    wrongMagic[3] = 'x';
    Bytes wrongTag = file(kRaw, Bytes(4, 0));
    wrongTag[8] = 'Z';
    Bytes wrongSize = file(kRaw, Bytes(4, 0));
    // The size is a big-endian field at offsets 18 and 19, so this makes it 5 while 4 bytes
    // follow.
    wrongSize[19] = 5;
    Bytes methodMinus1 = file(kRaw, Bytes(4, 0));
    // Both bytes of the field are set, giving -1 when read as a signed 16-bit number.
    methodMinus1[12] = methodMinus1[13] = 0xFF;
    // Offsets count from the start of the file and payloads begin at 20, so a fault in the second
    // RLE entry is at 22. For example, 03 55 02 AA covers 3 bytes and then wants 2 more in a frame
    // of 4. FD skips 3 and stops, so the fault is at 21, where the next entry should begin. The
    // longest file is the 20-byte header plus 65535 bytes, the most a 16-bit size can state.
    const std::vector<Case> cases = {
        {"short", Bytes{'z', 'q', 'i', 'm', 0, 16},
         "offset 6: file ends inside the 20-byte header"},
        {"magic", wrongMagic, "offset 0: tag is not \"zqim\""},
        {"data tag", wrongTag, "offset 8: tag is not \"zqd1\""},
        {"method 4", file(4, Bytes(4, 0)), "offset 12: method is not 0 to 3"},
        {"method -1", methodMinus1, "offset 12: method is not 0 to 3"},
        {"size", wrongSize, "offset 18: size does not match the bytes after the header"},
        {"too many pixels", zqiHeader(400, 400, kRaw, 0, 0),
         "offset 4: width x height is above the limit of 76800 pixels"},
        {"rle count 00", file(kRle, {0x00, 0x55, 0x04, 0x55}),
         "offset 20: count byte never occurs in this coding"},
        {"rle count 7F", file(kRle, {0x7F, 0x55}),
         "offset 20: count byte never occurs in this coding"},
        {"rle count FF", file(kRle, {0x02, 0x55, 0xFF, 0x55}),
         "offset 22: count byte never occurs in this coding"},
        {"delta 1 count 7F", file(kDelta1, {0x7F, 0x55}),
         "offset 20: count byte never occurs in this coding"},
        {"delta 1 count 80", file(kDelta1, {0x80}),
         "offset 20: count byte never occurs in this coding"},
        {"delta 1 count 81", file(kDelta1, {0x81}),
         "offset 20: count byte never occurs in this coding"},
        {"delta 1 count 00", file(kDelta1, {0x00}),
         "offset 20: count byte never occurs in this coding"},
        {"delta 2 count 00", file(kDelta2, {0x00}),
         "offset 20: count byte never occurs in this coding"},
        {"delta 2 count 7F", file(kDelta2, {0x7F}),
         "offset 20: count byte never occurs in this coding"},
        {"delta 2 count 80", file(kDelta2, {0x80}),
         "offset 20: count byte never occurs in this coding"},
        {"rle entry cut off", file(kRle, {0x04}),
         "offset 20: entry is cut off by the end of the file"},
        {"delta 2 literal cut off", file(kDelta2, {0xFE, 0x02, 0x55}),
         "offset 21: entry is cut off by the end of the file"},
        {"run overruns the frame", file(kRle, {0x03, 0x55, 0x02, 0xAA}),
         "offset 22: run overruns the frame"},
        {"skip overruns the frame", file(kDelta2, {0xFB}), "offset 20: run overruns the frame"},
        {"frame left uncovered", file(kDelta1, {0xFD}),
         "offset 21: payload ends before the frame is covered"},
        {"raw of the wrong length", file(kRaw, Bytes(3, 0)),
         "offset 20: raw payload is not as long as the frame"},
        {"longer than any .zqi", Bytes(kMaxZqiBytes + 1, 0),
         "file is longer than any .zqi file (65555 bytes)"},
        // Of several faults, the one that docs/FORMAT.md says is reported.
        {"tag before a contradicted size", wrongMagic + Bytes{0}, "offset 0: tag is not \"zqim\""},
        {"contradicted size before too many pixels", zqiHeader(400, 400, kRaw, 0, 0) + Bytes{0},
         "offset 18: size does not match the bytes after the header"},
        {"contradicted size before a bad count", file(kRle, {0x00, 0x55}) + Bytes{0},
         "offset 18: size does not match the bytes after the header"},
        {"first entry's overrun before the next one's bad count",
         file(kRle, {0x7E, 0x00, 0x00, 0x00}), "offset 20: run overruns the frame"},
        {"entry cut off before its overrun", file(kDelta2, {0x05, 0xAA}),
         "offset 20: entry is cut off by the end of the file"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::writeFile(dir.path / "bad.zqi", c.file);
        testing::writeFile(dir.path / "kept.bmp", Bytes{'o', 'l', 'd'});
        // Each file is tried with the default output name and with an existing output, since a
        // refusal must neither create the first nor damage the second.
        for (const std::string& output : {std::string(), std::string("kept.bmp")}) {
            std::vector<std::string> args = {kDecoder, "bad.zqi"};
            if (!output.empty()) args.push_back(output);
            const testing::Result result = testing::run(kDecoder, args, dir.path);
            EXPECT_EQ(result.status, 1) << c.name;
            EXPECT_EQ(result.err, "zqi2bmp: bad.zqi: " + c.reason + "\n") << c.name;
        }
        EXPECT_FALSE(fs::exists(dir.path / "bad.zqi.bmp")) << c.name;
        EXPECT_EQ(testing::readFile(dir.path / "kept.bmp"), (Bytes{'o', 'l', 'd'})) << c.name;
        // Two entries are expected, the input and kept.bmp. Counting them finds a leftover file
        // whatever its name is.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2)
            << c.name << ": a temporary file was left behind";
    }
}

// The sanitizers reserve terabytes of address space, so a memory limit
// cannot be tried on their builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Meant to run in the child process, where it sets the soft and hard limits alike. If that fails,
// the child leaves with 125, a status no case expects, so a missing limit can't pass as a success.
// _exit skips the exit handlers and buffered output inherited from the test process.
void limit(int resource, rlim_t bytes) {
    const rlimit value{bytes, bytes};
    if (::setrlimit(resource, &value) != 0) ::_exit(125);
}

// Counts the folder's direct entries, links and subfolders included, without looking inside
// subfolders.
std::size_t entries(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(Zqi2bmp, AFailedOrInterruptedWriteLeavesNothingBehind) {
    struct Case {
        std::string name;
        std::vector<std::string> command;  // run as is, the decoder last
        std::function<void()> inChild;
        int status;  // exit status, or -1 when `signal` ends the run
        int signal;
        std::string err;
        bool outputIsFolder = false;
    };
    // Under strace, the decoder's first write (the picture, into its temporary file) is
    // answered by a signal.
    auto signalledAtWrite = [](const char* name, int signal) {
        return Case{std::string("interrupted by ") + name,
                    {"/usr/bin/strace", "-o", "/dev/null", "-e",
                     std::string("inject=write:signal=") + name},
                    {},
                    -1,
                    signal,
                    ""};
    };
    // The 8192-byte limit is far below the picture's size, so the write fails partway. Going over
    // this limit also raises SIGXFSZ, which kills a process by default; expecting status 1 means
    // the decoder must survive the signal and report the error itself.
    std::vector<Case> cases = {
        {"output name is a folder", {}, {}, 1, 0, "zqi2bmp: out.bmp: Is a directory\n", true},
        {"file-size limit below the picture",
         {},
         [] { limit(RLIMIT_FSIZE, 8192); },
         1,
         0,
         "zqi2bmp: out.bmp: File too large\n"},
        signalledAtWrite("SIGINT", SIGINT),
        signalledAtWrite("SIGTERM", SIGTERM),
        signalledAtWrite("SIGHUP", SIGHUP),
    };
    if (!kSanitized) {
        cases.push_back({"address-space limit",
                         {},
                         [] { limit(RLIMIT_AS, 1228800); },
                         1,
                         0,
                         "zqi2bmp: p.zqi: out of memory\n"});
    }
    // The reference isn't const because the decoder's arguments are appended to the command below.
    for (Case& c : cases) {
        testing::TempDir dir;
        // 320 x 240 decodes to a BMP of 230,454 bytes.
        Bytes runs;
        // The frame has 320 x 240 / 4 = 19200 bytes: 152 runs of 126 and a last one of 48. left is
        // reduced after the body, so the entry and the subtraction use the same count, and the
        // minimum keeps the unsigned value from wrapping below zero.
        for (std::size_t left = 19200; left > 0; left -= std::min<std::size_t>(left, 126))
            runs.insert(runs.end(),
                        {static_cast<std::uint8_t>(std::min<std::size_t>(left, 126)), 0x1B});
        testing::writeFile(
            dir.path / "p.zqi",
            zqiHeader(320, 240, kRle, 0, static_cast<std::uint16_t>(runs.size())) + runs);
        if (c.outputIsFolder) {
            fs::create_directory(dir.path / "out.bmp");
        } else {
            testing::writeFile(dir.path / "out.bmp", Bytes{'o', 'l', 'd'});
            fs::permissions(dir.path / "out.bmp", fs::perms::owner_read | fs::perms::owner_write);
        }
        // With an empty command the decoder itself becomes the program to start; with the strace
        // prefix it becomes the traced command.
        c.command.insert(c.command.end(), {kDecoder, "p.zqi", "out.bmp"});
        const testing::Result result =
            testing::run(c.command[0], c.command, dir.path, {}, "/dev/null", c.inChild);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.signal, c.signal) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        if (c.outputIsFolder) {
            EXPECT_TRUE(fs::is_directory(dir.path / "out.bmp")) << c.name;
        } else {
            // The old contents must survive, so the picture can't have been written straight into
            // the existing file.
            EXPECT_EQ(testing::readFile(dir.path / "out.bmp"), (Bytes{'o', 'l', 'd'})) << c.name;
        }
        // The two entries are p.zqi and out.bmp, be it a file or a folder.
        EXPECT_EQ(entries(dir.path), 2u) << c.name << ": a temporary file was left behind";
    }
}

TEST(Zqi2bmp, AReplacedFileKeepsItsPermissionsAndANewOneFollowsTheUmask) {
    struct Case {
        const char* name;
        // Without a value, no output file exists before the run.
        std::optional<fs::perms> existing;
        mode_t umask;
        fs::perms expected;
    };
    using P = fs::perms;
    // The masks are chosen so that a file merely created anew would get the wrong mode. Under
    // umask 022 it would be 0644 instead of the private 0600, and under 077 it would be 0600
    // instead of 0660. New files start from 0666 with the mask's bits removed: 0644 and 0600.
    const Case cases[] = {
        {"private file replaced", P::owner_read | P::owner_write, 022,
         P::owner_read | P::owner_write},
        {"group-writable file replaced",
         P::owner_read | P::owner_write | P::group_read | P::group_write, 077,
         P::owner_read | P::owner_write | P::group_read | P::group_write},
        {"new file, umask 022", std::nullopt, 022,
         P::owner_read | P::owner_write | P::group_read | P::others_read},
        {"new file, umask 077", std::nullopt, 077, P::owner_read | P::owner_write},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::writeFile(dir.path / "p.zqi", zqiHeader(4, 1, kRaw, 0, 1) + Bytes{0x1B});
        if (c.existing) {
            testing::writeFile(dir.path / "out.bmp", Bytes{'o', 'l', 'd'});
            fs::permissions(dir.path / "out.bmp", *c.existing);
        }
        const mode_t mask = c.umask;
        // The mask is set in the child, so the test process keeps its own and later cases aren't
        // affected.
        const testing::Result result =
            testing::run(kDecoder, {kDecoder, "p.zqi", "out.bmp"}, dir.path, {}, "/dev/null",
                         [mask] { ::umask(mask); });
        ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_EQ(testing::readFile(dir.path / "out.bmp").size(), 54u + 12) << c.name;
        EXPECT_EQ(fs::status(dir.path / "out.bmp").permissions(), c.expected) << c.name;
    }
}

// The temporary file reaches the disk before it takes the name, and the
// folder after: a power cut leaves the old file or the new one, never an
// empty one. strace shows the order of the system calls.
TEST(Zqi2bmp, TheNewFileIsOnDiskBeforeTheRenameAndTheFolderAfter) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace is missing";
    testing::TempDir dir;
    testing::writeFile(dir.path / "p.zqi", zqiHeader(4, 1, kRaw, 0, 1) + Bytes{0x1B});
    // The output goes into a subfolder so that the paths of the temporary file and its folder
    // start with "out/" in the trace and can be told from other files.
    fs::create_directory(dir.path / "out");
    const testing::Result traced =
        testing::run("/usr/bin/strace",
                     {"strace", "-f", "-o", "calls.txt", "-e", "trace=openat,fsync,rename",
                      // The leak checker cannot run under a tracer.
                      "-E", "ASAN_OPTIONS=detect_leaks=0", kDecoder, "p.zqi", "out/p.bmp"},
                     dir.path);
    ASSERT_EQ(traced.status, 0) << traced.err;
    std::ifstream in(dir.path / "calls.txt");
    std::vector<std::string> steps;
    std::string temporaryFd;
    std::string folderFd;
    // The groups are the path, the flags and the descriptor. Failed calls return -1 and don't
    // match, as digits must follow the equals sign. The raw string needs its own delimiter because
    // the pattern contains a parenthesis followed by a quote.
    const std::regex opened(R"re(openat\(AT_FDCWD, "([^"]*)", ([^)]*)\) = (\d+))re");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, opened)) {
            // fsync shows just a number in the trace, so the descriptors are remembered here when
            // the files are opened.
            if (match[1].str().starts_with("out/.zqi-")) temporaryFd = match[3];
            if (match[1] == "out/" && match[2].str().find("O_DIRECTORY") != std::string::npos)
                folderFd = match[3];
        } else if (line.find("fsync(" + temporaryFd + ")") != std::string::npos &&
                   !temporaryFd.empty()) {
            steps.push_back("file on disk");
            // Forgetting the number once it is synced matters because the system may give the same
            // one to the folder later, whose fsync would then be taken for the file's.
            temporaryFd.clear();
        } else if (line.find("rename(\"out/.zqi-") != std::string::npos) {
            steps.push_back("renamed");
        } else if (!folderFd.empty() && line.find("fsync(" + folderFd + ")") != std::string::npos) {
            steps.push_back("folder on disk");
            folderFd.clear();
        }
    }
    // The whole list is compared, so a missing, repeated or misplaced step fails.
    EXPECT_EQ(steps, (std::vector<std::string>{"file on disk", "renamed", "folder on disk"}));
    EXPECT_EQ(testing::readFile(dir.path / "out" / "p.bmp").size(), 54u + 12);
}

TEST(Zqi2bmp, ALinkIsFollowedAndADeviceIsWrittenNotReplaced) {
    testing::TempDir dir;
    testing::writeFile(dir.path / "p.zqi", zqiHeader(4, 1, kRaw, 0, 1) + Bytes{0x1B});
    fs::create_directory(dir.path / "elsewhere");
    testing::writeFile(dir.path / "elsewhere" / "real.bmp", Bytes{'o', 'l', 'd'});
    // A relative link target is resolved from the folder that holds the link.
    fs::create_symlink("elsewhere/real.bmp", dir.path / "link.bmp");
    fs::create_symlink("elsewhere/new.bmp", dir.path / "dangling.bmp");
    fs::create_symlink("/dev/null", dir.path / "null.bmp");
    for (const char* output : {"link.bmp", "null.bmp", "/dev/null"}) {
        const testing::Result result =
            testing::run(kDecoder, {kDecoder, "p.zqi", output}, dir.path);
        EXPECT_EQ(result.status, 0) << output << ": " << result.err;
    }
    // A rename onto the link's own name would replace the link with a regular file. The link must
    // remain, and the new picture must be in the file it points to.
    EXPECT_TRUE(fs::is_symlink(dir.path / "link.bmp"));
    EXPECT_EQ(testing::readFile(dir.path / "elsewhere" / "real.bmp").size(), 54u + 12);
    // A link to nothing may lead anywhere (cp refuses it too): nothing is made.
    const testing::Result dangling =
        testing::run(kDecoder, {kDecoder, "p.zqi", "dangling.bmp"}, dir.path);
    EXPECT_EQ(dangling.status, 1);
    EXPECT_EQ(dangling.err,
              "zqi2bmp: dangling.bmp: is a link to a file that does not exist; "
              "not writing through it\n");
    EXPECT_TRUE(fs::is_symlink(dir.path / "dangling.bmp"));
    EXPECT_FALSE(fs::exists(dir.path / "elsewhere" / "new.bmp"));
    EXPECT_TRUE(fs::is_symlink(dir.path / "null.bmp"));
    // The device must still be a device, as a rename could replace it if the test runs with enough
    // rights.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // The five are p.zqi, elsewhere and the three links.
    EXPECT_EQ(entries(dir.path), 5u) << "a temporary file was left behind";
}

TEST(Zqi2bmp, ClosedStandardDescriptorsNeverReceiveItsFiles) {
    // With 0, 1 and 2 closed, the files it opens would take those numbers; text meant for the
    // console must not end up in them, and a failure must still be a failure.
    testing::TempDir dir;
    testing::writeFile(dir.path / "p.zqi", zqiHeader(4, 1, kRaw, 0, 1) + Bytes{0x1B});
    // A newly opened file gets the lowest free number, so with 0 and 1 closed the input and output
    // could land there. Standard error stays open to carry the messages that are compared.
    const testing::Result ok =
        testing::run(kDecoder, {kDecoder, "p.zqi", "out.bmp"}, dir.path, {}, "/dev/null", [] {
            ::close(0);
            ::close(1);
        });
    EXPECT_EQ(ok.status, 0) << ok.err;
    const Bytes bmp = testing::readFile(dir.path / "out.bmp");
    // The exact size, header plus 12 pixel bytes, shows that no stray text went into the picture.
    EXPECT_EQ(bmp.size(), 54u + 12);
    // Here the opened input could take number 1 itself. Writing to "-" must still fail as a bad
    // descriptor and not reach whichever file now has that number.
    const testing::Result toClosed = testing::run(kDecoder, {kDecoder, "p.zqi", "-"}, dir.path, {},
                                                  "/dev/null", [] { ::close(1); });
    EXPECT_EQ(toClosed.status, 1);
    EXPECT_EQ(toClosed.err, "zqi2bmp: standard output: Bad file descriptor\n");
    const testing::Result fromClosed = testing::run(kDecoder, {kDecoder, "-", "in.bmp"}, dir.path,
                                                    {}, "/dev/null", [] { ::close(0); });
    EXPECT_EQ(fromClosed.status, 1);
    EXPECT_EQ(fromClosed.err, "zqi2bmp: standard input: Bad file descriptor\n");
    // When the input can't be read, no output file may appear either.
    EXPECT_FALSE(fs::exists(dir.path / "in.bmp"));
}

TEST(BmpSuite, EveryPictureConvertsAndReadsBack) {
    std::size_t converted = 0, files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(BMPSUITE_DIR)) {
        if (entry.path().extension() != ".bmp") continue;
        ++files;
        testing::TempDir dir;
        // The converter writes next to its input, so a copy is used to keep its output out of the
        // suite's folder.
        fs::copy_file(entry.path(), dir.path / "in.bmp");
        const testing::Result result = testing::run(kConverter, {kConverter, "in.bmp"}, dir.path);
        EXPECT_EQ(result.status, 0) << entry.path() << result.err;
        EXPECT_EQ(result.err, "") << entry.path();
        // Some pictures may be passed over with status 0 and no message. They are skipped here,
        // and the minimum count at the end keeps the test from passing when nothing is converted.
        if (!fs::exists(dir.path / "in.bmp.zqi")) continue;
        ++converted;
        ZqiImage image;
        const Error fault = readZqi(testing::readFile(dir.path / "in.bmp.zqi"), image);
        EXPECT_FALSE(fault) << entry.path() << ": " << fault.message;
    }
    // Guards against a folder with few or no pictures, for which the loop would pass without
    // checking much.
    EXPECT_GT(files, 60u);
    EXPECT_GE(converted, 4u);  // the 24-bit pictures of the suite
}

}  // namespace
}  // namespace bmp2zqi
