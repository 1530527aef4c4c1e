// The fingerprint of a list entry: the first 64 bits of the SHA-256 of its text, read as a
// big-endian number (so that the numbers sort as the digests do).
//
// The downloaded lists hold fingerprints, not texts: 8 bytes an entry whatever its length. A
// cryptographic hash, and not a fast one, so that nobody can choose an address whose fingerprint
// equals a listed one without about 2^64 tries; two entries of a list of n entries share a
// fingerprint with a chance of about n^2 / 2^65, and a lookup of an address that is not listed
// hits by accident with a chance of n / 2^64 for each spelling asked.
//
// The texts are taken as given: callers fold the letter case first where the lists ignore it
// (FingerprintFolded). This machine's SHA instructions are used where the processor has them,
// OpenSSL otherwise; both give the same numbers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace gx {

std::uint64_t ListFingerprint(std::string_view text);

// The fingerprints of several texts into out[0..n): two at a time, which the SHA instructions
// do in little more than the time of one (a request asks five or so).
void ListFingerprintsOf(std::span<const std::string_view> texts, std::uint64_t* out);

// The fingerprint of the text with its letter case folded (CaseFold.h), as the exact and
// canonical entries are taken.
std::uint64_t FingerprintFolded(std::string_view text);

// The same through OpenSSL alone: the tests compare the two ways.
std::uint64_t ListFingerprintPortable(std::string_view text);

}  // namespace gx
