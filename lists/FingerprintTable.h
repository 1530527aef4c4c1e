// A sorted table of fingerprints (ListFingerprint.h) with an index of their top bits, searched
// in place: the table and its index are views into a mapped list file, never copied.
//
//   table   count fingerprints, u64 little-endian, strictly increasing (no duplicates)
//   index   2^bits + 1 positions, u32 little-endian: index[b] is the position of the first
//           fingerprint whose top `bits` bits are b or more, index[2^bits] = count
//
// A bucket holds about 512 fingerprints (IndexBitsFor): 4 KiB of table, so that the index of
// eleven million entries (86 KiB) stays in the processor's cache, and a lookup touches one page
// of the table. Within the bucket the fingerprints are spread evenly, so the lookup starts where
// the fingerprint's value says it should stand and steps a dozen entries at most, most of the
// time: one or two cache lines. The index bits follow from the count alone, so that a table
// rebuilt from a difference comes out byte for byte as the maker wrote it.
//
// Invariant of a table that IsWellFormed accepted: every fingerprint at position p with top bits
// b satisfies index[b] <= p < index[b + 1].
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gx {

class FingerprintTable {
  public:
    static constexpr unsigned kMaxIndexBits = 24;
    // Entries a table may hold: positions are 32 bits.
    static constexpr std::uint64_t kMaxEntries = std::uint64_t{1} << 31;

    // The index bits of a table of `count` fingerprints: about 512 per bucket.
    static unsigned IndexBitsFor(std::uint64_t count);
    static std::size_t IndexLength(unsigned bits) { return (std::size_t{1} << bits) + 1; }
    static std::size_t BucketOf(std::uint64_t fingerprint, unsigned bits) {
        return bits == 0 ? 0 : static_cast<std::size_t>(fingerprint >> (64 - bits));
    }

    // Whether the table is strictly increasing and the index is the one IndexOf would build.
    // Reads every entry once.
    static bool IsWellFormed(std::span<const std::uint64_t> table,
                             std::span<const std::uint32_t> index, unsigned bits);
    // The index of a sorted table (the maker's side and a difference's).
    static std::vector<std::uint32_t> IndexOf(std::span<const std::uint64_t> table, unsigned bits);

    FingerprintTable() = default;
    // Views; IsWellFormed must have accepted them.
    FingerprintTable(std::span<const std::uint64_t> table, std::span<const std::uint32_t> index,
                     unsigned bits)
        : table_(table), index_(index), bits_(bits) {}

    bool Contains(std::uint64_t fingerprint) const;
    // The position in `fingerprints` of the first one the table holds, or -1. The index words
    // and the table's lines of all of them are fetched at once, so that the cache misses of a
    // request's few fingerprints overlap instead of following one another.
    int FirstFound(std::span<const std::uint64_t> fingerprints) const;
    std::size_t size() const { return table_.size(); }
    std::span<const std::uint64_t> Entries() const { return table_; }

  private:
    // Where the fingerprint would stand in its bucket, and whether it is there or near.
    const std::uint64_t* Estimate(std::uint64_t fingerprint, std::size_t bucket) const;
    bool FoundFrom(const std::uint64_t* at, std::uint64_t fingerprint, std::size_t bucket) const;

    std::span<const std::uint64_t> table_;
    std::span<const std::uint32_t> index_;
    unsigned bits_ = 0;
};

// The check of IsWellFormed, given the table a piece at a time in order (a mapped file is read
// through once, a window at a time).
class TableOrderCheck {
  public:
    TableOrderCheck(std::span<const std::uint32_t> index, unsigned bits, std::uint64_t count);
    bool Feed(std::span<const std::uint64_t> entries);
    // After the last piece: the whole table came, and the index ends where it should.
    bool Finish();

  private:
    std::span<const std::uint32_t> index_;
    unsigned bits_;
    std::uint64_t count_;
    std::uint64_t seen_ = 0;
    std::uint64_t last_ = 0;
    std::size_t bucket_ = 0;
    bool good_;
};

// Builds the index of a table written one fingerprint at a time in increasing order, without
// holding the table (a difference is applied straight into a file).
class FingerprintIndexBuilder {
  public:
    explicit FingerprintIndexBuilder(unsigned bits)
        : bits_(bits), index_(FingerprintTable::IndexLength(bits), 0) {}
    void Add(std::uint64_t fingerprint) {
        ++index_[FingerprintTable::BucketOf(fingerprint, bits_) + 1];
    }
    // The index: the counts summed into positions.
    std::vector<std::uint32_t> Finish();

  private:
    unsigned bits_;
    std::vector<std::uint32_t> index_;
};

}  // namespace gx
