/*
 * Sets up an OpenSSL digest context for SHA-256 when built. Add feeds bytes in order and Finish
 * writes the 32-byte digest. Each step throws std::runtime_error when OpenSSL reports a failure.
 */
#include "platform/program/Sha256Stream.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace gx {

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 indisponible");
    }
}

void Sha256Stream::Add(std::string_view bytes) {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("SHA-256 indisponible");
    }
}

Sha256Digest Sha256Stream::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // A length other than 32 is treated as a failure too.
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1 || length != 32) {
        throw std::runtime_error("SHA-256 indisponible");
    }
    return digest;
}

}  // namespace gx
