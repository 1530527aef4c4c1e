// The SHA-256 of bytes given a piece at a time (a mapped file hashed a window at a time, a file
// written as it is produced).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/program/OpenSslHandles.h"

namespace gx {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256Stream {
  public:
    Sha256Stream();
    void Add(std::string_view bytes);
    // The digest of everything added; the stream is not used after.
    Sha256Digest Finish();

  private:
    MdContextHandle context_;
};

}  // namespace gx
