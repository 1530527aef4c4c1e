// A file mapped into memory read-only, shared with every other program that maps it: the
// kernel keeps one copy of its pages. The mapping lives as long as the object.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace gx {

class MappedFile {
  public:
    // Null when the file cannot be opened or mapped (an empty file maps to no bytes).
    static std::shared_ptr<const MappedFile> Open(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view Bytes() const { return {static_cast<const char*>(base_), size_}; }
    // Lets the kernel take back this process's view of pages read once (a check that reads the
    // whole file): they stay in the page cache and come back on the next touch.
    void ReleasePages(std::size_t offset, std::size_t length) const;
    // Lookups jump around: read ahead nothing beyond the page touched.
    void AdviseRandomAccess() const;

  private:
    MappedFile(void* base, std::size_t size) : base_(base), size_(size) {}
    void* base_;
    std::size_t size_;
};

}  // namespace gx
