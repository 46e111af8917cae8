// SPDX-License-Identifier: MIT
#include "programs/zqi_cli.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <nlohmann/json.hpp>

#include "io/console_text.h"
#include "io/picture_io.h"
#include "programs/zqi/batch.h"
#include "programs/zqi/commands.h"
#include "programs/zqi/made.h"
#include "programs/zqi/options.h"
#include "programs/zqi/serve.h"

namespace bmp2zqi {
namespace {

// The folder for the outputs is made once, with its parents, rather than
// failing once for every picture.
Error makeDirectory(const std::string& directory) {
    if (directory.empty()) return {};
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (!error) return {};
    return {
        Error::Kind::kSystem, printableName(directory) + ": " + error.message(), {}, error.value()};
}

// The --results file, closed when the run ends however it ends.
struct ResultsFile {
    std::FILE* file = nullptr;
    bool owned = false;
    ResultsFile() = default;
    ResultsFile(const ResultsFile&) = delete;
    ResultsFile& operator=(const ResultsFile&) = delete;
    ~ResultsFile() {
        if (owned) std::fclose(file);
    }
};

}  // namespace

int runZqi(std::span<const std::string> args, std::FILE* in, std::FILE* out, std::FILE* err) {
    if (args.size() < 2) {
        std::fputs(helpText().c_str(), err);
        return kUsage;
    }
    Options options;
    if (const Error refused = parseOptions(args, options, out)) return report(err, refused);
    if (options.help || options.version) return kSuccess;
    if (const Error refused = chooseFiles(options, in)) return report(err, refused);
    // info and decode read .zqi files only: the picture library starts when
    // a picture is first read or written, and commands that read none never
    // pay for it. The server starts its own; encode starts it with the first
    // picture to convert that libpng alone does not read (io/small_png.h).
    const bool readsPictures = options.command != Command::kInfo &&
                               options.command != Command::kDecode &&
                               options.command != Command::kServe &&
                               options.command != Command::kEncode && !options.levelsFrom;
    if (const Error failure = readsPictures ? startPictureLibrary(args[0].c_str()) : Error{})
        return report(err, failure);

    if (options.command == Command::kServe) return runServe(options, err);
    if (const Error failure = makeDirectory(options.directory)) return report(err, failure);

    Run run{options, in, out, Console{err}, {}};
    run.console.setQuiet(options.quiet);
    ResultsFile results;
    if (!options.results.empty()) {
        results.file = options.results == "-" ? out : std::fopen(options.results.c_str(), "we");
        if (results.file == nullptr) {
            std::fprintf(err, "zqi: %s: %s\n", printableName(options.results).c_str(),
                         std::strerror(errno));
            return kFailure;
        }
        results.owned = results.file != out;
        run.results = results.file;
    }
    if (options.command == Command::kEncode) run.recipe = recipeOf(options);
    if (!options.quiet && options.files.size() > 1 && ::isatty(::fileno(err)) &&
        (options.command == Command::kEncode || options.command == Command::kDecode)) {
        run.console.showBar(options.files.size());
    }

    if (options.command == Command::kChart) {
        const bool done = chart(run);
        if (std::fflush(out) != 0) {
            std::fprintf(err, "zqi: standard output: %s\n", std::strerror(errno));
            return kFailure;
        }
        return done ? kSuccess : kFailure;
    }

    bool allDone = true;
    nlohmann::ordered_json described = nlohmann::ordered_json::array();
    if (options.command == Command::kEncode)
        allDone =
            encodeFiles(run, options.files, options.jobs > 0 ? options.jobs : processorCount());
    for (const std::string& name : options.command == Command::kEncode
                                       ? std::span<const std::string>()
                                       : std::span<const std::string>(options.files)) {
        bool done = false;
        try {
            done = handle(run, name, described);
        } catch (const std::bad_alloc&) {
            // A picture too large for this machine: the others may still fit.
            done = run.console.passed(outOfMemory(name));
        }
        allDone = allDone && done;
        run.console.step();
    }
    run.console.finish();
    if (options.json)
        std::fprintf(out, "%s\n",
                     described.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                         .c_str());
    if (std::fflush(out) != 0) {
        std::fprintf(err, "zqi: standard output: %s\n", std::strerror(errno));
        return kFailure;
    }
    // A results file that lost lines would tell a scheduler less than was done.
    if (results.owned && (std::ferror(results.file) != 0 || std::fflush(results.file) != 0)) {
        std::fprintf(err, "zqi: %s: %s\n", printableName(options.results).c_str(),
                     std::strerror(errno != 0 ? errno : EIO));
        return kFailure;
    }
    return allDone ? kSuccess : kFailure;
}

}  // namespace bmp2zqi
