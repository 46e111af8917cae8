// SPDX-License-Identifier: MIT
#include "programs/zqi/console.h"

#include "io/console_text.h"
#include "programs/zqi/options.h"

namespace bmp2zqi {

ErrorMeaning meaningOf(Error::Kind kind) {
    using Kind = Error::Kind;
    switch (kind) {
        case Kind::kNone:
            return {kSuccess, 200};
        case Kind::kUsage:
        case Kind::kInvalidOptions:
            return {kUsage, 400};
        case Kind::kNotFound:
            return {kFailure, 404};
        case Kind::kNotAPicture:
            return {kFailure, 415};
        // A picture that cannot become the output asked for.
        case Kind::kInvalidPicture:
        case Kind::kTooManyPixels:
        case Kind::kBadFile:
        case Kind::kTooLarge:
        case Kind::kExists:
        case Kind::kRefused:
        case Kind::kCannotConvert:
            return {kFailure, 422};
        case Kind::kOutOfMemory:
            return {kFailure, 503};
        case Kind::kSystem:
        case Kind::kBroken:
            return {kFailure, 500};
    }
    return {kFailure, 500};
}

int report(std::FILE* err, const Error& error) {
    std::fprintf(err, "zqi: %s\n", error.message.c_str());
    if (error.kind == Error::Kind::kUsage)
        std::fputs("Try 'zqi --help' for more information.\n", err);
    return meaningOf(error.kind).exit;
}

void Console::showBar(std::size_t total) {
    bar_ = true;
    total_ = total;
    drawBar();
}

void Console::clearBar() const {
    if (bar_) std::fputs("\r\x1b[K", err_);
}

void Console::drawBar() const {
    if (!bar_) return;
    constexpr std::size_t kWidth = 30;
    const std::size_t filled = total_ == 0 ? kWidth : done_ * kWidth / total_;
    std::fprintf(err_, "[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), done_, total_);
    std::fflush(err_);
}

void Console::say(const std::string& line) const {
    if (held_ != nullptr) {
        held_->push_back(line);
        return;
    }
    clearBar();
    std::fprintf(err_, "%s\n", line.c_str());
    drawBar();
}

void Console::tell(const std::vector<std::string>& lines) const {
    for (const std::string& line : lines) say(line);
}

void Console::info(const std::string& line) const {
    if (!quiet_) say(line);
}

bool Console::passed(const Error& outcome) const {
    if (!outcome) return true;
    say("zqi: " + outcome.subject + ": " + outcome.message);
    return false;
}

void Console::step() {
    ++done_;
    clearBar();
    drawBar();
}

void Console::finish() const {
    clearBar();
}

std::string shownName(const std::string& name, bool output) {
    if (name != "-") return printableName(name);
    return output ? "standard output" : "standard input";
}

Error outOfMemory(const std::string& name) {
    return {.kind = Error::Kind::kOutOfMemory,
            .message = "out of memory",
            .subject = shownName(name, false)};
}

}  // namespace bmp2zqi
