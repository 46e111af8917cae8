// SPDX-License-Identifier: MIT
#include "io/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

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
// umask leaves of 0666. The umask is read once, since reading it sets it
// and files are prepared on several threads at once.
mode_t modeFor(const struct stat* existing) {
    if (existing != nullptr) return existing->st_mode & 07777;
    static const mode_t mask = [] {
        const mode_t found = ::umask(0);
        ::umask(found);
        return found;
    }();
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

// A new file's bytes, permission bits and attribute, flushed: a power cut
// must not leave an empty file under the name.
int fillAndFlush(int fd, mode_t mode, std::span<const std::uint8_t> bytes,
                 const WriteOptions& options) {
    const bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && keepAttribute(fd, options) &&
                    ::fsync(fd) == 0;
    return ok ? 0 : (errno != 0 ? errno : EIO);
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
    int error = fillAndFlush(fd, mode, bytes, options);
    if (::close(fd) != 0 && error == 0) error = errno;
    const SignalsHeld held;
    if (error == 0) error = moveIntoPlace(pendingName, name.c_str(), options.replace);
    if (error != 0) ::unlink(pendingName);
    pendingArmed = 0;
    return error;
}

// Gives the unnamed file `fd` the name `name`, as moveIntoPlace does.
// Returns 0, errno, or -1 when it cannot be named this way (no /proc) and
// is to be written again.
int namePrepared(int fd, const std::string& name, const std::string& folder, bool replace) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // A link refuses an existing name: what RENAME_NOREPLACE does.
    if (!replace) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        return errno == EEXIST ? EEXIST : -1;
    }
    const std::string pattern = folder + ".zqi-XXXXXX";
    if (pattern.size() >= sizeof pendingName) return ENAMETOOLONG;
    const SignalsHeld held;
    constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::memcpy(pendingName, pattern.c_str(), pattern.size() + 1);
        std::array<std::uint8_t, 6> random{};
        if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
            return -1;
        for (std::size_t i = 0; i < random.size(); ++i)
            pendingName[pattern.size() - random.size() + i] = kLetters[random[i] % kLetters.size()];
        pendingArmed = 1;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, pendingName, AT_SYMLINK_FOLLOW) != 0) {
            pendingArmed = 0;
            if (errno == EEXIST) continue;
            return -1;
        }
        const int error = moveIntoPlace(pendingName, name.c_str(), true);
        if (error != 0) ::unlink(pendingName);
        pendingArmed = 0;
        return error;
    }
    return -1;
}

// Where a write of `requested` goes: the file a link names, and its folder;
// or why it is refused, or that it is written in place (a device, a FIFO).
struct Destination {
    Error refused;
    bool inPlace = false;
    bool exists = false;
    struct stat existing {};
    std::string name;
    std::string folder;  // "" or ending in /
};

Destination destinationOf(const std::string& requested, const WriteOptions& options) {
    Destination to;
    to.exists = ::stat(requested.c_str(), &to.existing) == 0;
    const bool loop = !to.exists && errno == ELOOP;
    if (to.exists && S_ISDIR(to.existing.st_mode)) {
        to.refused = systemError(EISDIR);
        return to;
    }
    struct stat entry;
    const bool link = ::lstat(requested.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
    if (link && !to.exists) {
        to.refused = {Error::Kind::kRefused, loop ? kLinkLoopRefused : kDanglingLinkRefused};
        return to;
    }
    // A device or a FIFO (/dev/null, /dev/stdout) is written as it is, since a
    // rename would put a plain file in its place; nothing is replaced there.
    to.inPlace = to.exists && !S_ISREG(to.existing.st_mode);
    if (to.exists && !to.inPlace && !options.replace) {
        to.refused = {Error::Kind::kExists, std::strerror(EEXIST), {}, EEXIST};
        return to;
    }
    // Through a link, the file it names is replaced and the link stays.
    to.name = requested;
    if (link) {
        char* resolved = ::realpath(requested.c_str(), nullptr);
        if (!resolved) {
            to.refused = systemError(errno);
            return to;
        }
        to.name = resolved;
        std::free(resolved);
    }
    to.folder = to.name.substr(0, to.name.rfind('/') + 1);
    return to;
}

}  // namespace

PreparedFile::PreparedFile(PreparedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)), mode_(other.mode_) {}

PreparedFile& PreparedFile::operator=(PreparedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        folder_ = std::move(other.folder_);
        mode_ = other.mode_;
    }
    return *this;
}

PreparedFile::~PreparedFile() {
    if (fd_ >= 0) ::close(fd_);
}

PreparedFile prepareFile(const std::string& name, std::span<const std::uint8_t> bytes,
                         const WriteOptions& options) {
    PreparedFile prepared;
    const Destination to = destinationOf(name, options);
    if (to.refused || to.inPlace) return prepared;
    const mode_t mode = modeFor(to.exists ? &to.existing : nullptr);
    const int fd =
        ::open(to.folder.empty() ? "." : to.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) return prepared;
    if (fillAndFlush(fd, mode, bytes, options) != 0) {
        ::close(fd);
        return prepared;
    }
    prepared.fd_ = fd;
    prepared.folder_ = to.folder;
    prepared.mode_ = mode;
    return prepared;
}

void syncFolder(const std::string& folder) {
    const int directory =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

Error writeFileAtomically(const std::string& requested, std::span<const std::uint8_t> bytes,
                          const WriteOptions& options) {
    const Destination to = destinationOf(requested, options);
    if (to.refused) return to.refused;
    if (to.inPlace) return writeInPlace(requested, bytes, options.refuseTerminal);
    const mode_t mode = modeFor(to.exists ? &to.existing : nullptr);
    int error = -1;
    // Prepared for this folder: named now, its bits made those of the file
    // it replaces if that changed meanwhile.
    if (PreparedFile* prepared = options.prepared;
        prepared != nullptr && prepared->fd_ >= 0 && prepared->folder_ == to.folder &&
        (prepared->mode_ == mode || ::fchmod(prepared->fd_, mode) == 0)) {
        error = namePrepared(prepared->fd_, to.name, to.folder, options.replace);
        *prepared = PreparedFile{};
    }
    if (error == -1) error = writeThroughTemporary(to.name, to.folder, bytes, mode, options);
    // A file that took the name while this one was written is one that exists.
    if (error == EEXIST && !options.replace)
        return {Error::Kind::kExists, std::strerror(EEXIST), {}, EEXIST};
    if (error != 0) return systemError(error);
    // The rename itself lasts only once the folder is on disk.
    if (options.folderToSync != nullptr) {
        *options.folderToSync = to.folder;
    } else {
        syncFolder(to.folder);
    }
    return {};
}

}  // namespace bmp2zqi
