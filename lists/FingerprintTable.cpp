/*
 * Sorted u64 fingerprint tables with a bucket index, and the code that checks and searches them.
 * IndexBitsFor sizes the index from the entry count. TableOrderCheck verifies, in pieces of any
 * size, that a table is strictly increasing and that each index entry marks where its bucket
 * starts. Lookups pick the bucket, estimate a position by interpolation and step to the answer,
 * and FirstFound batches this with prefetches.
 */
#include "lists/FingerprintTable.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace gx {

// Tables are viewed straight from the file's bytes as u64 and u32, so the host must share the
// file's byte order.
static_assert(std::endian::native == std::endian::little,
              "the list files are read in place as little-endian numbers");

// Aims at about 512 entries per bucket, with no index bits below 1024 entries. For 5000 entries:
// 5000 / 512 = 9, bit_width(9) = 4, which gives 3 bits, or 8 buckets of about 625 entries.
unsigned FingerprintTable::IndexBitsFor(std::uint64_t count) {
    constexpr std::uint64_t kPerBucket = 512;
    if (count < 2 * kPerBucket) {
        return 0;
    }
    const auto bits = static_cast<unsigned>(std::bit_width(count / kPerBucket) - 1);
    return std::min(bits, kMaxIndexBits);
}

bool FingerprintTable::IsWellFormed(std::span<const std::uint64_t> table,
                                    std::span<const std::uint32_t> index, unsigned bits) {
    TableOrderCheck check(index, bits, table.size());
    return check.Feed(table) && check.Finish();
}

TableOrderCheck::TableOrderCheck(std::span<const std::uint32_t> index, unsigned bits,
                                 std::uint64_t count)
    : index_(index), bits_(bits), count_(count) {
    // The size test runs before index[0] is read. The first entry must be 0 and the last the
    // announced count.
    good_ = bits <= FingerprintTable::kMaxIndexBits && count <= FingerprintTable::kMaxEntries &&
            index.size() == FingerprintTable::IndexLength(bits) && index[0] == 0 &&
            index.back() == count;
}

bool TableOrderCheck::Feed(std::span<const std::uint64_t> entries) {
    // Rejects more entries than announced. A failure sets good_, so every later Feed and Finish
    // returns false.
    if (!good_ || entries.size() > count_ - seen_) {
        return good_ = false;
    }
    for (const std::uint64_t fingerprint : entries) {
        if (seen_ > 0 && fingerprint <= last_) {
            return good_ = false;
        }
        // Every bucket passed over ends where this entry starts.
        const std::size_t own = FingerprintTable::BucketOf(fingerprint, bits_);
        // Each bucket boundary crossed before this entry's bucket must equal the number of entries
        // seen so far, the start of the next bucket.
        for (; bucket_ < own; ++bucket_) {
            if (index_[bucket_ + 1] != seen_) {
                return good_ = false;
            }
        }
        last_ = fingerprint;
        ++seen_;
    }
    return true;
}

bool TableOrderCheck::Finish() {
    if (!good_ || seen_ != count_) {
        return good_ = false;
    }
    // The buckets after the last entry's must all end at the count.
    for (; bucket_ + 1 < index_.size(); ++bucket_) {
        if (index_[bucket_ + 1] != count_) {
            return good_ = false;
        }
    }
    return true;
}

std::vector<std::uint32_t> FingerprintTable::IndexOf(std::span<const std::uint64_t> table,
                                                     unsigned bits) {
    FingerprintIndexBuilder builder(bits);
    for (const std::uint64_t fingerprint : table) {
        builder.Add(fingerprint);
    }
    return builder.Finish();
}

const std::uint64_t* FingerprintTable::Estimate(std::uint64_t fingerprint,
                                                std::size_t bucket) const {
    const std::uint64_t* first = table_.data() + index_[bucket];
    const std::uint64_t count = index_[bucket + 1] - index_[bucket];
    // The fingerprints are spread evenly: where this one would stand among the bucket's, from its
    // place in the bucket's range of numbers.
    const std::uint64_t offset = bits_ == 0 ? fingerprint : fingerprint << bits_ >> bits_;
    const auto position = static_cast<std::uint64_t>(
        (static_cast<unsigned __int128>(offset) * count) >> (64 - bits_));
    return first + position;
}

bool FingerprintTable::FoundFrom(const std::uint64_t* at, std::uint64_t fingerprint,
                                 std::size_t bucket) const {
    const std::uint64_t* first = table_.data() + index_[bucket];
    const std::uint64_t* last = table_.data() + index_[bucket + 1];
    if (first == last) {
        return false;
    }
    // A dozen entries off at most, most of the time: step from the estimate.
    if (at == last || *at > fingerprint) {
        while (at != first && *(at - 1) >= fingerprint) {
            --at;
        }
        return at != last && *at == fingerprint;
    }
    while (at != last && *at < fingerprint) {
        ++at;
    }
    return at != last && *at == fingerprint;
}

bool FingerprintTable::Contains(std::uint64_t fingerprint) const {
    if (index_.empty()) {
        return false;  // a table never given one
    }
    const std::size_t bucket = BucketOf(fingerprint, bits_);
    return FoundFrom(Estimate(fingerprint, bucket), fingerprint, bucket);
}

int FingerprintTable::FirstFound(std::span<const std::uint64_t> fingerprints) const {
    if (index_.empty() || table_.empty()) {
        return -1;
    }
    // All estimates in a batch of 16 are computed and prefetched before any is probed, so their
    // cache misses overlap. The result is the position of the first fingerprint found, or -1.
    constexpr std::size_t kAtOnce = 16;
    for (std::size_t from = 0; from < fingerprints.size(); from += kAtOnce) {
        const std::size_t count = std::min(kAtOnce, fingerprints.size() - from);
        const std::uint64_t* estimates[kAtOnce];
        std::size_t buckets[kAtOnce];
        for (std::size_t i = 0; i < count; ++i) {
            buckets[i] = BucketOf(fingerprints[from + i], bits_);
            estimates[i] = Estimate(fingerprints[from + i], buckets[i]);
            __builtin_prefetch(estimates[i]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (FoundFrom(estimates[i], fingerprints[from + i], buckets[i])) {
                return static_cast<int>(from + i);
            }
        }
    }
    return -1;
}

// Running sums: each entry becomes itself plus all before it. TableOrderCheck requires the result
// to start at 0 and end at the count.
std::vector<std::uint32_t> FingerprintIndexBuilder::Finish() {
    for (std::size_t i = 1; i < index_.size(); ++i) {
        index_[i] += index_[i - 1];
    }
    return std::move(index_);
}

}  // namespace gx
