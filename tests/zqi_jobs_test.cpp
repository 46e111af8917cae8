// SPDX-License-Identifier: MIT
// zqi encode -j and --shard as a user runs them: real processes over real
// pictures from other tools, each batch compared with the same call one file
// at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pictures.h"
#include "support.h"
#include "zqi_in_process.h"

namespace bmp2zqi {
namespace {

using testing::Bytes;
namespace fs = std::filesystem;
namespace pics = pictures;

const std::string kPython = "/usr/bin/python3";

std::vector<std::string> errLines(const testing::Result& result) {
    std::vector<std::string> lines;
    std::istringstream in(result.err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every file under `folder` by its relative name, with its bytes.
std::map<std::string, Bytes> contents(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = testing::readFile(entry.path());
    }
    return files;
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(std::min(size, bytes.size()));
    return bytes;
}

// Good pictures of every kind that zqi reads, and the same files damaged so
// that each decoder in libvips fails with its own reason.
void makeBatch(const fs::path& folder) {
    fs::create_directories(folder / "sub");
    testing::writeFile(folder / "photo.bmp", pics::makeBmp(300, 200, pics::photo(300, 200, 7)));
    const std::vector<std::string> formats = {"jpg", "png", "gif", "webp", "tif"};
    std::vector<std::string> args = {kPython, "-c",
                                     "import sys\nfrom PIL import Image\n"
                                     "for name in sys.argv[1:]:\n"
                                     "    Image.open('photo.bmp').save(name)\n"};
    for (const std::string& format : formats) args.push_back("photo." + format);
    const testing::Result made = testing::run(kPython, args, folder);
    ASSERT_EQ(made.status, 0) << made.err;
    for (const std::string& format : formats) {
        const Bytes whole = testing::readFile(folder / ("photo." + format));
        testing::writeFile(folder / ("cut." + format), cut(whole, whole.size() / 3));
        testing::writeFile(folder / ("head." + format), cut(whole, 40));
    }
    Bytes twoFrames = testing::readFile(folder / "photo.jpg");
    std::fill(twoFrames.begin() + 600, twoFrames.begin() + 700, 0xff);
    testing::writeFile(folder / "broken.jpg", twoFrames);
    for (int i = 0; i < 6; ++i) {
        // Sizes whose last pixels the packed formats cannot hold, among others.
        const std::int32_t width = 3 + 7 * i;
        const std::int32_t height = 2 + 5 * i;
        testing::writeFile(folder / ("small" + std::to_string(i) + ".bmp"),
                           pics::makeBmp(width, height, pics::noise(width, height, i)));
    }
    testing::writeFile(folder / "sub/small0.bmp", pics::makeBmp(4, 4, pics::photo(4, 4)));
    testing::writeFile(folder / "notes.txt", {'h', 'i', '\n'});
    testing::writeFile(folder / "taken.bmp", pics::makeBmp(4, 4, pics::photo(4, 4)));
    testing::writeFile(folder / "taken.zqi", {'o', 'l', 'd'});
    fs::create_directory(folder / "folder.png");
}

// The arguments of a batch: good, damaged, missing and colliding files
// mixed, standard input twice and outputs named twice.
std::vector<std::string> batchFiles() {
    return {"photo.jpg",  "cut.jpg",    "photo.png", "small0.bmp", "head.png",       "cut.png",
            "-",          "photo.gif",  "cut.gif",   "small1.bmp", "missing.png",    "photo.webp",
            "cut.webp",   "head.webp",  "photo.tif", "cut.tif",    "sub/small0.bmp", "small2.bmp",
            "broken.jpg", "folder.png", "head.jpg",  "photo.bmp",  "small3.bmp",     "taken.bmp",
            "notes.txt",  "small4.bmp", "head.gif",  "-",          "small5.bmp",     "head.tif"};
}

struct Outcome {
    int status;
    std::string err;
    std::string out;
    std::map<std::string, Bytes> files;
};

Outcome runIn(const fs::path& folder, const std::vector<std::string>& args,
              const std::string& stdinPath) {
    const testing::Result result = testing::runZqiHere(args, folder, {}, stdinPath);
    return {result.status, result.err, result.out, contents(folder)};
}

TEST(ZqiEncodeJobs, ABatchSaysWritesAndEndsAsOneFileAtATime) {
    testing::TempDir dir;
    makeBatch(dir.path / "made");
    const std::string stdinPath = (dir.path / "made/photo.png").string();
    const auto copyOf = [&](const std::string& name) {
        fs::copy(dir.path / "made", dir.path / name, fs::copy_options::recursive);
        return dir.path / name;
    };
    const std::vector<std::string> files = batchFiles();

    const struct {
        std::string name;
        std::vector<std::string> options;
        std::vector<std::string> files;
    } batches[] = {
        {"zqi", {"--fit", "320x240"}, files},
        // In a folder of their own: beside the inputs, photo.jpg's output
        // would be photo.png, another input, and the run is refused.
        {"png, forced", {"--format", "png", "-f", "-d", "forced", "--fit", "160x120"}, files},
        {"few files, many jobs", {"--fit", "320x240"}, {"cut.tif", "photo.jpg", "notes.txt"}},
    };
    int run = 0;
    for (const auto& batch : batches) {
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), batch.options.begin(), batch.options.end());
        args.insert(args.end(), batch.files.begin(), batch.files.end());
        const auto prepare = [&](const std::string& name) {
            const fs::path folder = copyOf(name + std::to_string(run++));
            fs::copy_file(folder / "notes.txt", folder / "notes.png");
            fs::copy_file(folder / "small0.bmp", folder / "sub/notes.png");
            return folder;
        };
        std::vector<std::string> oneByOne = args;
        oneByOne.insert(oneByOne.begin() + 1, {"-j", "1"});
        const Outcome one = runIn(prepare("one"), oneByOne, stdinPath);
        EXPECT_EQ(one.status, 1) << batch.name << ": " << one.err;
        EXPECT_GE(std::count(one.err.begin(), one.err.end(), '\n'), batch.files.size())
            << batch.name;
        // No -j: one job per processor.
        for (const std::string jobs : {"", "2", "8"}) {
            std::vector<std::string> withJobs = args;
            if (!jobs.empty()) withJobs.insert(withJobs.begin() + 1, {"-j", jobs});
            const Outcome many = runIn(prepare("j" + jobs + "-"), withJobs, stdinPath);
            EXPECT_EQ(many.status, one.status) << batch.name << ", -j " << jobs;
            EXPECT_EQ(many.err, one.err) << batch.name << ", -j " << jobs;
            EXPECT_TRUE(many.out == one.out) << batch.name << ", -j " << jobs;
            EXPECT_TRUE(many.files == one.files) << batch.name << ", -j " << jobs;
        }
    }
}

TEST(ZqiEncodeJobs, AnOutputThatNamesAnotherInputIsRefusedBeforeAnythingIsWritten) {
    // In a folder holding x.bmp, x.png and y.bmp; each case adds what it
    // needs: (what, zqi encode's arguments, links to make (name, target,
    // hard), the input that would be replaced, the input whose output it is).
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::tuple<std::string, std::string, bool>> links;
        std::string replaced, by;
    } cases[] = {
        {"the same name in -d",
         {"-d", "c", "y.bmp", "c/x.bmp", "c/x.png"},
         {},
         "c/x.png",
         "c/x.bmp"},
        {"a folder's pictures in two formats", {"y.bmp", "x.bmp", "x.png"}, {}, "x.png", "x.bmp"},
        {"the input comes first", {"x.png", "y.bmp", "x.bmp"}, {}, "x.png", "x.bmp"},
        {"a link to the input",
         {"-d", "l", "x.png", "y.bmp"},
         {{"l/y.png", "../x.png", false}},
         "x.png",
         "y.bmp"},
        {"a hard link to the input",
         {"-d", "h", "x.png", "y.bmp"},
         {{"h/y.png", "x.png", true}},
         "x.png",
         "y.bmp"},
        {"an input that does not exist yet",
         {"x.bmp", "sub/../x.png"},
         {},
         "sub/../x.png",
         "x.bmp"},
    };
    testing::TempDir dir;
    int run = 0;
    for (const auto& c : cases) {
        for (const std::string jobs : {"1", "8"}) {
            const fs::path folder = dir.path / std::to_string(run++);
            fs::create_directories(folder / "c");
            fs::create_directories(folder / "sub");
            for (const fs::path& where : {folder, folder / "c"}) {
                testing::writeFile(where / "x.bmp", pics::makeBmp(8, 6, pics::photo(8, 6, 1)));
                testing::writeFile(where / "x.png", pics::makeBmp(8, 6, pics::photo(8, 6, 2)));
                testing::writeFile(where / "y.bmp", pics::makeBmp(8, 6, pics::photo(8, 6, 3)));
            }
            if (c.name == "an input that does not exist yet") fs::remove(folder / "x.png");
            for (const auto& [name, target, hard] : c.links) {
                fs::create_directories((folder / name).parent_path());
                if (hard) {
                    fs::create_hard_link(folder / target, folder / name);
                } else {
                    fs::create_symlink(target, folder / name);
                }
            }
            const auto before = contents(folder);
            std::vector<std::string> args = {"encode", "-f", "--format", "png", "-j", jobs};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const testing::Result made = testing::runZqiHere(args, folder);
            EXPECT_EQ(made.status, 1) << c.name << ", -j " << jobs << ": " << made.err;
            EXPECT_EQ(made.err, "zqi: " + c.replaced +
                                    ": is an input of this run, and the output of " + c.by +
                                    " would replace it; nothing was written (write the outputs "
                                    "elsewhere with -d or -o)\n")
                << c.name << ", -j " << jobs;
            EXPECT_TRUE(contents(folder) == before) << c.name << ", -j " << jobs;
        }
    }
    // Outputs in a folder of their own spare the inputs.
    const fs::path folder = dir.path / "apart";
    fs::create_directories(folder);
    testing::writeFile(folder / "x.bmp", pics::makeBmp(8, 6, pics::photo(8, 6, 1)));
    testing::writeFile(folder / "y.png", pics::makeBmp(8, 6, pics::photo(8, 6, 2)));
    const auto before = contents(folder);
    const testing::Result apart = testing::runZqiHere(
        {"encode", "-q", "-f", "--format", "png", "-d", "out", "x.bmp", "y.png"}, folder);
    EXPECT_EQ(apart.status, 0) << apart.err;
    EXPECT_TRUE(fs::exists(folder / "out/x.png") && fs::exists(folder / "out/y.png"));
    for (const auto& [name, bytes] : before) EXPECT_TRUE(testing::readFile(folder / name) == bytes);
}

TEST(ZqiEncodeJobs, BadJobsAndShardsAreUsageErrors) {
    testing::TempDir dir;
    testing::writeFile(dir.path / "a.bmp", pics::makeBmp(4, 4, pics::photo(4, 4)));
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"-j", "0"}, "zqi: --jobs takes a number from 1 to 256, not '0'"},
        {{"--jobs=257"}, "zqi: --jobs takes a number from 1 to 256, not '257'"},
        {{"-j", "two"}, "zqi: --jobs takes a number from 1 to 256, not 'two'"},
        {{"-j2x"}, "zqi: --jobs takes a number from 1 to 256, not '2x'"},
        {{"--shard", "2/2"},
         "zqi: --shard takes K/N with N from 1 to 1000000000 and K from 0 to N-1, such as 0/4, or "
         "auto or auto/N, not '2/2'"},
        {{"--shard=0/0"},
         "zqi: --shard takes K/N with N from 1 to 1000000000 and K from 0 to N-1, such as 0/4, or "
         "auto or auto/N, not '0/0'"},
        {{"--shard", "-1/3"},
         "zqi: --shard takes K/N with N from 1 to 1000000000 and K from 0 to N-1, such as 0/4, or "
         "auto or auto/N, not '-1/3'"},
        {{"--shard", "1"},
         "zqi: --shard takes K/N with N from 1 to 1000000000 and K from 0 to N-1, such as 0/4, or "
         "auto or auto/N, not '1'"},
        {{"--shard", "1/2/3"},
         "zqi: --shard takes K/N with N from 1 to 1000000000 and K from 0 to N-1, such as 0/4, or "
         "auto or auto/N, not '1/2/3'"},
        {{"--shard", " 0/2"},
         "zqi: --shard takes K/N with N from 1 to 1000000000 and K from 0 to N-1, such as 0/4, or "
         "auto or auto/N, not ' 0/2'"},
        {{"--shard", "0/1000000001"},
         "zqi: --shard takes K/N with N from 1 to 1000000000 and K from 0 to N-1, such as 0/4, or "
         "auto or auto/N, not '0/1000000001'"},
        {{"a.bmp", "--shard"}, "zqi: option '--shard' needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args.back() != "--shard") args.push_back("a.bmp");
        const testing::Result result = testing::runZqiHere(args, dir.path);
        EXPECT_EQ(result.status, 2) << c.args[0];
        EXPECT_EQ(result.err, c.line + "\nTry 'zqi --help' for more information.\n") << c.args[0];
        EXPECT_FALSE(fs::exists(dir.path / "a.zqi")) << c.args[0];
    }
    // They split the files of encode only.
    const testing::Result decode =
        testing::runZqiHere({"decode", "--shard", "0/2", "a.zqi"}, dir.path);
    EXPECT_EQ(decode.status, 2);
    EXPECT_EQ(errLines(decode).at(0), "zqi: decode: unknown option '--shard'");
}

// The names that one share of `names` takes: each missing file is named in
// its own line, so no picture needs converting.
std::vector<std::string> shareOf(const fs::path& folder, const std::vector<std::string>& names,
                                 int index, int count) {
    std::vector<std::string> args = {"encode", "-j", "1", "--shard",
                                     std::to_string(index) + "/" + std::to_string(count)};
    args.insert(args.end(), names.begin(), names.end());
    const testing::Result result = testing::runZqiHere(args, folder);
    std::vector<std::string> share;
    for (const std::string& line : errLines(result)) {
        constexpr std::string_view kTail = ": No such file or directory";
        EXPECT_TRUE(line.starts_with("zqi: ") && line.ends_with(kTail)) << line;
        share.push_back(line.substr(5, line.size() - 5 - kTail.size()));
    }
    EXPECT_EQ(result.status, share.empty() ? 0 : 1) << result.err;
    return share;
}

TEST(ZqiEncodeShard, TheSharesCoverTheListExactlyOnceWhateverItsOrder) {
    testing::TempDir dir;
    // Names that differ in one character, in case, by a folder, in length.
    std::vector<std::string> all = {"a.png",       "A.png",       "b.png", "dir/a.png", "a.png.png",
                                    "photo 1.jpg", "photo 2.jpg", "x",     "xx",        "xxx"};
    for (int i = 0; i < 90; ++i) all.push_back("IMG_" + std::to_string(1000 + i) + ".JPG");
    for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{13}, all.size()}) {
        const std::vector<std::string> names(all.begin(), all.begin() + size);
        for (int count = 1; count <= 7; ++count) {
            std::multiset<std::string> covered;
            for (int index = 0; index < count; ++index) {
                const std::vector<std::string> share = shareOf(dir.path, names, index, count);
                // Each share keeps the list's order.
                auto from = names.begin();
                for (const std::string& name : share) {
                    from = std::find(from, names.end(), name);
                    EXPECT_NE(from, names.end()) << name << " out of order in " << index;
                }
                covered.insert(share.begin(), share.end());
            }
            EXPECT_EQ(covered, std::multiset<std::string>(names.begin(), names.end()))
                << size << " files in " << count << " shares";
        }
    }
    // A file's share depends on its name alone: not on the order of the list
    // nor on the other files in it.
    std::vector<std::string> reordered(all.rbegin(), all.rend());
    for (int i = 0; i < 40; ++i) reordered.push_back("new" + std::to_string(i) + ".png");
    std::vector<std::string> again = shareOf(dir.path, reordered, 1, 3);
    std::erase_if(again, [](const std::string& name) { return name.starts_with("new"); });
    std::reverse(again.begin(), again.end());
    EXPECT_EQ(again, shareOf(dir.path, all, 1, 3));
}

TEST(ZqiEncodeShard, SharesOfManyFilesAreNearlyEqualAndConvert) {
    testing::TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) names.push_back("frames/" + std::to_string(i) + ".png");
    for (int index = 0; index < 4; ++index) {
        const std::size_t size = shareOf(dir.path, names, index, 4).size();
        EXPECT_GE(size, 200u) << index;
        EXPECT_LE(size, 300u) << index;
    }

    // Three copies into three folders convert every picture once.
    const auto named = [](int i, std::string_view extension) {
        std::string name = "p";
        name += std::to_string(i);
        name += extension;
        return name;
    };
    std::vector<std::string> pictures;
    for (int i = 0; i < 9; ++i) {
        pictures.push_back(named(i, ".bmp"));
        testing::writeFile(dir.path / pictures.back(), pics::makeBmp(8, 4, pics::photo(8, 4, i)));
    }
    std::multiset<std::string> written;
    for (int index = 0; index < 3; ++index) {
        const std::string out = "out" + std::to_string(index);
        std::vector<std::string> args = {"encode", "-q",      "-d",
                                         out,      "--shard", std::to_string(index) + "/3"};
        args.insert(args.end(), pictures.begin(), pictures.end());
        const testing::Result result = testing::runZqiHere(args, dir.path);
        EXPECT_EQ(result.status, 0) << result.err;
        if (!fs::exists(dir.path / out)) continue;
        for (const auto& entry : fs::directory_iterator(dir.path / out))
            written.insert(entry.path().filename().string());
    }
    std::multiset<std::string> expected;
    for (int i = 0; i < 9; ++i) expected.insert(named(i, ".zqi"));
    EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace bmp2zqi
