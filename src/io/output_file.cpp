// SPDX-License-Identifier: MIT
#include "io/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/mapping.h"

namespace bmp2zqi {
namespace {

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file that a signal must remove, prepared before it exists so
// that the handler only has to call unlink().
char pendingName[4096];
volatile std::sig_atomic_t pendingArmed = 0;

extern "C" void removePendingAndDie(int signal) {
    if (pendingArmed) ::unlink(pendingName);
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(signal, &standard, nullptr);
    // Blocked while the handler runs: delivered, with the default action,
    // as soon as it returns.
    ::raise(signal);
}

void installCleanupHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (const int signal : kCleanupSignals) {
        struct sigaction old = {};
        // A signal ignored by whoever started us (nohup, background jobs) stays ignored.
        if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        for (const int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
        ::sigaction(signal, &action, nullptr);
    }
}

// Holds the cleanup signals off while the pending name changes hands.
struct SignalsHeld {
    sigset_t previous;
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : kCleanupSignals) sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
};

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Moves the finished file into place; without `replace`, only if nothing
// has appeared under the name in the meantime.
int moveIntoPlace(const char* temporary, const char* name, bool replace) {
    if (replace) return ::rename(temporary, name) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, temporary, AT_FDCWD, name, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
    if (::link(temporary, name) != 0) return errno;
    ::unlink(temporary);
    return 0;
}

Error systemError(int error) {
    return {Error::Kind::kSystem, std::strerror(error), {}, error};
}

Error writeInPlace(const std::string& name, std::span<const std::uint8_t> bytes,
                   bool refuseTerminal) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return systemError(errno);
    if (refuseTerminal && ::isatty(fd)) {
        ::close(fd);
        return {Error::Kind::kRefused, kTerminalRefused};
    }
    bool ok = writeAll(fd, bytes);
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    return ok ? Error{} : systemError(error);
}

}  // namespace

ClosedDescriptors prepareProcess() {
    ClosedDescriptors closed;
    bool* const flags[] = {&closed.in, &closed.out, &closed.err};
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free descriptor, which is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) ::close(opened);
        *flags[fd] = true;
    }
    std::signal(SIGXFSZ, SIG_IGN);
    installCleanupHandlers();
    guardMappings();
    return closed;
}

namespace {

// The permission bits of the new file: an existing file's own, else what the
// umask leaves of 0666.
mode_t modeFor(const struct stat* existing) {
    if (existing != nullptr) return existing->st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Gives the file the attribute that the options ask for; a file system
// that keeps no attributes is no failure, the caller is told instead.
bool keepAttribute(int fd, const WriteOptions& options) {
    if (options.attributeName.empty()) return true;
    const std::string name(options.attributeName);
    const bool kept = ::fsetxattr(fd, name.c_str(), options.attributeValue.data(),
                                  options.attributeValue.size(), 0) == 0;
    if (options.attributeKept != nullptr) *options.attributeKept = kept;
    return kept || errno == ENOTSUP;
}

// Writes `bytes` to a fresh temporary file in `folder` ("" or ending in /),
// flushes it to disk and renames it to `name`. Returns 0 or errno; the
// temporary file never outlives the call.
int writeThroughTemporary(const std::string& name, const std::string& folder,
                          std::span<const std::uint8_t> bytes, mode_t mode,
                          const WriteOptions& options) {
    const std::string pattern = folder + ".zqi-XXXXXX";
    if (pattern.size() >= sizeof pendingName) return ENAMETOOLONG;
    int fd = -1;
    {
        const SignalsHeld held;
        std::memcpy(pendingName, pattern.c_str(), pattern.size() + 1);
        fd = ::mkstemp(pendingName);
        pendingArmed = fd >= 0;
    }
    if (fd < 0) return errno;
    // Flushed before the rename: a power cut must not leave an empty file
    // under the name.
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && keepAttribute(fd, options) &&
              ::fsync(fd) == 0;
    int error = ok ? 0 : (errno != 0 ? errno : EIO);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    const SignalsHeld held;
    if (ok) error = moveIntoPlace(pendingName, name.c_str(), options.replace);
    if (error != 0) ::unlink(pendingName);
    pendingArmed = 0;
    return error;
}

// The rename itself lasts only once the folder is on disk.
void syncFolder(const std::string& folder) {
    const int directory =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

}  // namespace

Error writeFileAtomically(const std::string& requested, std::span<const std::uint8_t> bytes,
                          const WriteOptions& options) {
    struct stat existing;
    const bool exists = ::stat(requested.c_str(), &existing) == 0;
    const bool loop = !exists && errno == ELOOP;
    if (exists && S_ISDIR(existing.st_mode)) return systemError(EISDIR);
    struct stat entry;
    const bool link = ::lstat(requested.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    if (link && !exists)
        return {Error::Kind::kRefused, loop ? kLinkLoopRefused : kDanglingLinkRefused};
    // A device or a FIFO (/dev/null, /dev/stdout) is written as it is, since a
    // rename would put a plain file in its place; nothing is replaced there.
    if (exists && !S_ISREG(existing.st_mode)) {
        return writeInPlace(requested, bytes, options.refuseTerminal);
    }
    if (exists && !options.replace)
        return {Error::Kind::kExists, std::strerror(EEXIST), {}, EEXIST};
    // Through a link, the file it names is replaced and the link stays.
    std::string name = requested;
    if (link) {
        char* resolved = ::realpath(requested.c_str(), nullptr);
        if (!resolved) return systemError(errno);
        name = resolved;
        std::free(resolved);
    }
    const std::string folder = name.substr(0, name.rfind('/') + 1);
    const int error =
        writeThroughTemporary(name, folder, bytes, modeFor(exists ? &existing : nullptr), options);
    // A file that took the name while this one was written is one that exists.
    if (error == EEXIST && !options.replace)
        return {Error::Kind::kExists, std::strerror(EEXIST), {}, EEXIST};
    if (error != 0) return systemError(error);
    syncFolder(folder);
    return {};
}

}  // namespace bmp2zqi
