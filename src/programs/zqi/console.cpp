// SPDX-License-Identifier: MIT
#include "programs/zqi/console.h"

#include "io/console_text.h"

namespace bmp2zqi {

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

bool Console::fail(const std::string& name, const std::string& reason) const {
    say("zqi: " + name + ": " + reason);
    failure_ = reason;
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

}  // namespace bmp2zqi
