/*
 * Opens a regular file read-only, maps all of it with a shared read-only mapping, and closes the
 * descriptor at once, since the mapping keeps the file. The object owns the mapping and unmaps it
 * when destroyed. An empty file is held with a null base and a size of zero, and both madvise
 * helpers then do nothing.
 */
#include "platform/program/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

namespace gx {

std::shared_ptr<const MappedFile> MappedFile::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* base = nullptr;
    // A zero-length mmap fails, so an empty file is not mapped: base stays null and Open still
    // returns an object whose Bytes() are empty.
    if (size > 0) {
        base = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    }
    ::close(fd);  // the mapping keeps the file
    // MAP_FAILED is not null, so the empty-file case passes this test.
    if (base == MAP_FAILED) {
        return nullptr;
    }
    return std::shared_ptr<const MappedFile>(new MappedFile(base, size));
}

MappedFile::~MappedFile() {
    if (base_ != nullptr) {
        ::munmap(base_, size_);
    }
}

void MappedFile::ReleasePages(std::size_t offset, std::size_t length) const {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end rounded down, so only pages lying wholly inside the
    // range are dropped: with 4096-byte pages, offset 100 and length 9000 give first 4096 and end
    // 8192, which is one page.
    const std::size_t first = (offset + page - 1) / page * page;  // whole pages only
    const std::size_t end = std::min(offset + length, size_) / page * page;
    if (base_ != nullptr && end > first) {
        ::madvise(static_cast<char*>(base_) + first, end - first, MADV_DONTNEED);
    }
}

void MappedFile::AdviseRandomAccess() const {
    if (base_ != nullptr) {
        ::madvise(base_, size_, MADV_RANDOM);
    }
}

}  // namespace gx
