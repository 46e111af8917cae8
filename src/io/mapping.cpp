// SPDX-License-Identifier: MIT
#include "io/mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <utility>

namespace bmp2zqi {
namespace {

// The live mappings, for the SIGBUS handler: it may only read plain atomics.
struct GuardedRange {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> size{0};
    std::atomic<bool> faulted{false};
};
constexpr int kGuardedRanges = 4;
GuardedRange guarded[kGuardedRanges];

int claimSlot(void* base, std::size_t size) {
    for (int i = 0; i < kGuardedRanges; ++i) {
        std::uintptr_t free = 0;
        if (guarded[i].start.compare_exchange_strong(free,
                                                     reinterpret_cast<std::uintptr_t>(base))) {
            guarded[i].faulted = false;
            guarded[i].size = size;
            return i;
        }
    }
    return -1;
}

extern "C" void zeroTruncatedPages(int signal, siginfo_t* info, void*) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardedRange& range : guarded) {
        const std::uintptr_t start = range.start;
        if (start != 0 && address - start < range.size) {
            // Zero pages in place of the file's: the faulting read runs again
            // and finds them.
            void* zeros = ::mmap(reinterpret_cast<void*>(start), range.size, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
            if (zeros != MAP_FAILED) {
                range.faulted = true;
                return;
            }
        }
    }
    // Not ours: the default action, when the instruction runs again.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(signal, &standard, nullptr);
}

}  // namespace

void guardMappings() {
    struct sigaction action = {};
    action.sa_sigaction = zeroTruncatedPages;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
}

std::optional<std::uint64_t> regularFileSize(int fd) {
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

Mapping Mapping::map(int fd, std::uint64_t offset, std::size_t length) {
    Mapping mapping;
    if (length == 0) return mapping;
    // Mappings start on a page boundary: map from the page holding `offset`.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t lead = offset % page;
    if (offset - lead > static_cast<std::uint64_t>(INT64_MAX)) return mapping;
    const auto mapped = static_cast<std::size_t>(lead) + length;
    void* base = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd,
                        static_cast<off_t>(offset - lead));
    if (base == MAP_FAILED) return mapping;
    mapping.slot_ = claimSlot(base, mapped);
    if (mapping.slot_ < 0) {
        ::munmap(base, mapped);
        return mapping;
    }
    mapping.base_ = base;
    mapping.mapped_ = mapped;
    mapping.data_ = static_cast<const std::uint8_t*>(base) + lead;
    mapping.length_ = length;
    return mapping;
}

Mapping::Mapping(Mapping&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      slot_(std::exchange(other.slot_, -1)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        data_ = std::exchange(other.data_, nullptr);
        length_ = std::exchange(other.length_, 0);
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

Mapping::~Mapping() {
    release();
}

bool Mapping::faulted() const {
    return slot_ >= 0 && guarded[slot_].faulted;
}

void Mapping::release() {
    // Out of the guard's table before the pages go, so that the handler never
    // maps over memory that is no longer ours.
    if (slot_ >= 0) guarded[slot_].start = 0;
    if (base_ != nullptr) ::munmap(base_, mapped_);
    base_ = nullptr;
    slot_ = -1;
}

}  // namespace bmp2zqi
