// SPDX-License-Identifier: MIT
#include "mapping.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace bmp2zqi {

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
      length_(std::exchange(other.length_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        release();
        base_ = std::exchange(other.base_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        data_ = std::exchange(other.data_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

Mapping::~Mapping() {
    release();
}

void Mapping::release() {
    if (base_ != nullptr) ::munmap(base_, mapped_);
    base_ = nullptr;
}

}  // namespace bmp2zqi
