// SPDX-License-Identifier: MIT
#include "support.h"

#include "format/zq1.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace bmp2zqi::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bmp2zqi-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes zqiHeader(std::uint16_t width, std::uint16_t height, std::uint8_t method, std::uint8_t fill,
                std::uint16_t size) {
    Bytes header(kHeaderBytes, 0);
    auto put16 = [&](std::size_t offset, std::uint16_t value) {
        header[offset] = static_cast<std::uint8_t>(value >> 8);
        header[offset + 1] = static_cast<std::uint8_t>(value);
    };
    std::copy(kMagicTag.begin(), kMagicTag.end(), header.begin() + kMagicOffset);
    put16(kWidthOffset, width);
    put16(kHeightOffset, height);
    std::copy(kDataTag.begin(), kDataTag.end(), header.begin() + kDataTagOffset);
    put16(kMethodOffset, method);
    header[kFillOffset] = fill;
    put16(kSizeOffset, size);
    return header;
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> Result::lines() const {
    std::vector<std::string> result;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void redirect(const std::string& path, int flags, int target) {
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0 || ::dup2(fd, target) < 0) ::_exit(126);
    ::close(fd);
}

}  // namespace

Result run(const std::string& program, const std::vector<std::string>& args,
           const std::filesystem::path& cwd, const std::string& stdoutPath,
           const std::string& stdinPath, const std::function<void()>& inChild) {
    TempDir capture;
    const std::string outPath =
        stdoutPath.empty() ? (capture.path / "stdout").string() : stdoutPath;
    const std::string errPath = (capture.path / "stderr").string();

    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        redirect(stdinPath, O_RDONLY, 0);
        redirect(outPath, O_WRONLY | O_CREAT | O_TRUNC, 1);
        redirect(errPath, O_WRONLY | O_CREAT | O_TRUNC, 2);
        if (inChild) inChild();
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (stdoutPath.empty()) result.out = slurp(outPath);
    result.err = slurp(errPath);
    return result;
}

}  // namespace bmp2zqi::testing
