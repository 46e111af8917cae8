// SPDX-License-Identifier: MIT
#include "programs/zqi/batch.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

#include "io/output_file.h"
#include "io/picture_io.h"

namespace bmp2zqi {
namespace {

// Outputs renamed between two flushes of their folders.
constexpr std::size_t kFilesPerSync = 64;

struct Slot {
    EncodeJob job;
    bool made = false;  // makeEncode has returned
};

// Threads that convert the slots handed to them, in the order handed.
class Workers {
  public:
    Workers(const Run& run, int count) : run_(run) {
        // Signals go to the run's thread, which alone writes files and knows
        // which temporary file an interruption must remove: the workers
        // start with every signal blocked, as threads inherit the mask.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &previous);
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this](std::stop_token stop) { work(stop); });
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    void add(Slot& slot) {
        {
            const std::lock_guard lock(mutex_);
            queue_.push_back(&slot);
        }
        ready_.notify_one();
    }

    void waitFor(const Slot& slot) {
        std::unique_lock lock(mutex_);
        made_.wait(lock, [&slot] { return slot.made; });
    }

  private:
    void work(std::stop_token stop) {
        for (;;) {
            Slot* slot = nullptr;
            {
                std::unique_lock lock(mutex_);
                if (!ready_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
                slot = queue_.front();
                queue_.pop_front();
            }
            makeEncode(run_, slot->job);
            {
                const std::lock_guard lock(mutex_);
                slot->made = true;
            }
            made_.notify_all();
        }
    }

    const Run& run_;
    std::mutex mutex_;
    std::condition_variable_any ready_;
    std::condition_variable_any made_;
    std::deque<Slot*> queue_;
    // Last, so that the threads are stopped and joined before the rest goes.
    std::vector<std::jthread> threads_;
};

// What the check of the outputs found of one, for preparing it later.
struct OutputSeen {
    bool link = false;
    std::optional<std::uint64_t> size;  // a regular file's
};

// A file as the system knows it, as a key: by device and inode where it
// exists (so that links and other spellings of its name are the same file),
// else by its normalised path. With `seen`, the name itself is looked at
// first, to tell a link and a regular file's size.
std::string fileIdentity(const std::string& name, OutputSeen* seen = nullptr) {
    std::string key;
    struct stat status {};
    bool found = false;
    if (seen != nullptr) {
        found = ::lstat(name.c_str(), &status) == 0;
        seen->link = found && S_ISLNK(status.st_mode);
        if (seen->link) {
            found = ::stat(name.c_str(), &status) == 0;
        } else if (found && S_ISREG(status.st_mode)) {
            seen->size = static_cast<std::uint64_t>(status.st_size);
        }
    } else {
        found = ::stat(name.c_str(), &status) == 0;
    }
    if (found)
        return key.append("i")
            .append(std::to_string(status.st_dev))
            .append(":")
            .append(std::to_string(status.st_ino));
    std::error_code ignored;
    const std::filesystem::path path =
        std::filesystem::weakly_canonical(std::filesystem::absolute(name, ignored), ignored);
    return key.append("p").append(path.string());
}

// Refuses a run in which one input's output would replace another input,
// perhaps before that one is read (-f, or an input that does not exist yet),
// before anything is written. A file's output over the file itself is that
// file's own failure, told when it is written. The inputs are looked up by
// their identity, so that a list of a million names is checked in a time
// that grows with the list, not with its square.
bool outputsSpareInputs(Run& run, std::span<const std::string> files,
                        std::vector<OutputSeen>& seen) {
    std::vector<std::string> inputs(files.size());
    std::unordered_map<std::string, std::size_t> firstInput;
    for (std::size_t j = 0; j < files.size(); ++j) {
        if (files[j] == "-") continue;
        inputs[j] = fileIdentity(files[j]);
        firstInput.emplace(inputs[j], j);
    }
    seen.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string target = encodeTarget(run.options, files[i]);
        if (target == "-") continue;
        const auto found = firstInput.find(fileIdentity(target, &seen[i]));
        if (found == firstInput.end() || found->first == inputs[i]) continue;
        const std::size_t j = found->second;
        return run.console.passed({.kind = Error::Kind::kRefused,
                                   .message = "is an input of this run, and the output of " +
                                              shownName(files[i], false) +
                                              " would replace it; nothing was written (write the "
                                              "outputs elsewhere with -d or -o)",
                                   .subject = shownName(files[j], false)});
    }
    return true;
}

}  // namespace

int processorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool encodeFiles(Run& run, std::span<const std::string> files, int jobs) {
    std::vector<OutputSeen> seen;
    if (!outputsSpareInputs(run, files, seen)) return false;
    jobs = std::max(1, std::min<int>(jobs, static_cast<int>(files.size())));
    // One at a time is the plain loop, on this thread.
    std::optional<Workers> workers;
    if (jobs > 1) {
        // The pictures side by side keep the processors busy: each is made
        // on its worker's thread alone, which costs less processor time.
        setPictureThreads(1);
        workers.emplace(run, jobs);
    }
    // Converted pictures wait here for those before them to be written: as
    // many as are being converted, so that a slow picture holds up few.
    const std::size_t window = jobs > 1 ? 2 * static_cast<std::size_t>(jobs) : 1;
    std::deque<Slot> inFlight;
    bool allDone = true;
    // The outputs' folders are flushed once for many renames: each flush
    // waits for the disk, and one after every file would make the run's
    // thread, which names the files, the batch's bottleneck. A rename is
    // atomic: until its folder is flushed, a power cut leaves the name as it
    // was or the whole new file.
    std::set<std::string> unsynced;
    run.foldersToSync = &unsynced;
    std::size_t sinceSync = 0;
    const auto syncFolders = [&] {
        for (const std::string& folder : unsynced) syncFolder(folder);
        unsynced.clear();
        sinceSync = 0;
    };

    const auto finishFirst = [&] {
        Slot& slot = inFlight.front();
        if (workers) workers->waitFor(slot);
        bool done = false;
        try {
            done = finishEncode(run, slot.job);
        } catch (const std::bad_alloc&) {
            done = run.console.passed(outOfMemory(slot.job.name));
        }
        allDone = allDone && done;
        run.console.step();
        inFlight.pop_front();
        if (++sinceSync == kFilesPerSync) syncFolders();
    };

    for (std::size_t i = 0; i < files.size(); ++i) {
        if (inFlight.size() == window) finishFirst();
        Slot& slot = inFlight.emplace_back();
        slot.job.name = files[i];
        slot.job.targetLooked = true;
        slot.job.targetLink = seen[i].link;
        slot.job.targetSize = seen[i].size;
        prepareEncode(run, slot.job);
        if (workers) {
            workers->add(slot);
        } else {
            makeEncode(run, slot.job);
            slot.made = true;
        }
    }
    while (!inFlight.empty()) finishFirst();
    syncFolders();
    run.foldersToSync = nullptr;
    return allDone;
}

}  // namespace bmp2zqi
