// SPDX-License-Identifier: MIT
// What zqi says on standard error: a line per file, failures as
// "zqi: NAME: REASON", and a progress bar under them when many files go to a
// terminal. Names are shown escaped, since they may hold anything.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "base/error.h"

namespace bmp2zqi {

class Console {
  public:
    explicit Console(std::FILE* err) : err_(err) {}
    // A console that keeps its lines in `held`, for a file converted beside
    // others: the run's console tells them later, in the files' order.
    explicit Console(std::vector<std::string>* held) : held_(held) {}

    // No line per file; failures are still told.
    void setQuiet(bool quiet) { quiet_ = quiet; }
    // A bar for `total` files under the lines, redrawn after each.
    void showBar(std::size_t total);

    void say(const std::string& line) const;
    // Says each of the lines that a holding console kept.
    void tell(const std::vector<std::string>& lines) const;
    void info(const std::string& line) const;
    // True when `outcome` is no failure; otherwise tells it as
    // "zqi: SUBJECT: MESSAGE" and returns false.
    bool passed(const Error& outcome) const;
    // One more file done.
    void step();
    void finish() const;

  private:
    void clearBar() const;
    void drawBar() const;

    std::FILE* err_ = nullptr;
    std::vector<std::string>* held_ = nullptr;
    bool quiet_ = false;
    bool bar_ = false;
    std::size_t total_ = 0;
    std::size_t done_ = 0;
};

// What an error's kind means at each of zqi's edges, the one place that
// says it: the exit status of a run that stops on it and the HTTP status of
// zqi serve's answer.
struct ErrorMeaning {
    int exit;
    int http;
};
ErrorMeaning meaningOf(Error::Kind kind);
// Tells an error that stops the run as its line on `err` ("zqi: MESSAGE";
// a usage error adds where help is) and returns the run's exit status.
int report(std::FILE* err, const Error& error);

// A name as the console shows it: escaped; "-" is standard input, or
// standard output for an output.
std::string shownName(const std::string& name, bool output);
// A picture too large for this machine's memory, as its file's failure.
Error outOfMemory(const std::string& name);

}  // namespace bmp2zqi
