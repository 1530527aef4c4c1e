#include "lists/FingerprintTable.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace gx {

static_assert(std::endian::native == std::endian::little,
              "the list files are read in place as little-endian numbers");

unsigned FingerprintTable::IndexBitsFor(std::uint64_t count) {
    constexpr std::uint64_t kPerBucket = 8;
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
    good_ = bits <= FingerprintTable::kMaxIndexBits && count <= FingerprintTable::kMaxEntries &&
            index.size() == FingerprintTable::IndexLength(bits) && index[0] == 0 &&
            index.back() == count;
}

bool TableOrderCheck::Feed(std::span<const std::uint64_t> entries) {
    if (!good_ || entries.size() > count_ - seen_) {
        return good_ = false;
    }
    for (const std::uint64_t fingerprint : entries) {
        if (seen_ > 0 && fingerprint <= last_) {
            return good_ = false;
        }
        // Every bucket passed over ends where this entry starts.
        const std::size_t own = FingerprintTable::BucketOf(fingerprint, bits_);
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

bool FingerprintTable::Contains(std::uint64_t fingerprint) const {
    if (index_.empty()) {
        return false;  // a table never given one
    }
    const std::size_t bucket = BucketOf(fingerprint, bits_);
    const std::uint64_t* first = table_.data() + index_[bucket];
    const std::uint64_t* last = table_.data() + index_[bucket + 1];
    // A bucket holds about eight entries: a straight scan beats a binary search here.
    for (; first != last && *first < fingerprint; ++first) {
    }
    return first != last && *first == fingerprint;
}

void FingerprintTable::Prefetch(std::uint64_t fingerprint) const {
    if (!index_.empty()) {
        __builtin_prefetch(index_.data() + BucketOf(fingerprint, bits_));
    }
}

std::vector<std::uint32_t> FingerprintIndexBuilder::Finish() {
    for (std::size_t i = 1; i < index_.size(); ++i) {
        index_[i] += index_[i - 1];
    }
    return std::move(index_);
}

}  // namespace gx
