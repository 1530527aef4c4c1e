/*
 * Encodes and decodes sections of strictly increasing 64-bit values as Golomb-Rice codes of their
 * gaps. AppendRiceSection tries every k from 0 to 63 for the shortest output. It writes each gap
 * through BitWriter as its high part in unary, then its low k bits, and frames the padded bits
 * with count, k and byte length. ReadRiceSection checks that frame against the buffer and decodes
 * through BitReader. It rebuilds each value from the previous one and refuses overflow or stray
 * trailing bits before moving `at`.
 */
#include "update/RiceCoding.h"

#include <limits>

#include "update/SignedPayload.h"

namespace gx {
namespace {

// Count takes eight bytes, k one and the length eight: seventeen bytes before the bits.
constexpr std::size_t kSectionHead = 8 + 1 + 8;

class BitWriter {
  public:
    void Put(bool bit) {
        // Bits enter at the low end and shift up, so the first bit of each byte ends in its high
        // bit, the order BitReader reads.
        current_ = static_cast<unsigned char>(current_ << 1 | (bit ? 1 : 0));
        if (++filled_ == 8) {
            bytes_ += static_cast<char>(current_);
            current_ = 0;
            filled_ = 0;
        }
    }
    void PutLow(std::uint64_t value, unsigned count) {
        // Most significant first: value 5 with count 3 puts 1, 0, 1.
        for (unsigned i = count; i-- > 0;) {
            Put((value >> i) & 1);
        }
    }
    std::string Finish() {
        // Zero padding to a whole byte, which OnlyPaddingLeft requires on reading.
        while (filled_ != 0) {
            Put(false);
        }
        return std::move(bytes_);
    }

  private:
    std::string bytes_;
    unsigned char current_ = 0;
    unsigned filled_ = 0;
};

class BitReader {
  public:
    explicit BitReader(std::string_view bytes) : bytes_(bytes) {}
    std::optional<bool> Get() {
        if (at_ / 8 >= bytes_.size()) {
            return std::nullopt;
        }
        const bool bit = (static_cast<unsigned char>(bytes_[at_ / 8]) >> (7 - at_ % 8)) & 1;
        ++at_;
        return bit;
    }
    // Whatever is left is padding: fewer than eight bits, all zero.
    bool OnlyPaddingLeft() {
        // Eight or more unread bits make a whole spare byte, refused even when it is zero.
        if (bytes_.size() * 8 - at_ >= 8) {
            return false;
        }
        while (auto bit = Get()) {
            if (*bit) {
                return false;
            }
        }
        return true;
    }

  private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

std::uint64_t GapOf(std::span<const std::uint64_t> values, std::size_t i) {
    // The first value is its own gap; later gaps drop one because each step is at least one.
    // Values 3, 7 give gaps 3, 3.
    return i == 0 ? values[0] : values[i] - values[i - 1] - 1;
}

unsigned BestParameter(std::span<const std::uint64_t> values) {
    unsigned best = 0;
    long double bestBits = std::numeric_limits<long double>::max();
    // Cost per value is the unary run plus its end bit plus k. For gaps 3, 3: k=0 costs 8 bits,
    // k=1 costs 6, k=2 also 6. Only a strictly smaller cost replaces the best, so ties keep the
    // smaller k, here 1.
    for (unsigned k = 0; k < 64; ++k) {
        long double bits = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            bits += static_cast<long double>(GapOf(values, i) >> k) + 1 + k;
        }
        if (bits < bestBits) {
            bestBits = bits;
            best = k;
        }
    }
    return best;
}

}  // namespace

void AppendRiceSection(std::span<const std::uint64_t> increasing, std::string& out) {
    // An empty span writes count 0, k 0 and no bits.
    const unsigned k = increasing.empty() ? 0 : BestParameter(increasing);
    BitWriter writer;
    for (std::size_t i = 0; i < increasing.size(); ++i) {
        const std::uint64_t gap = GapOf(increasing, i);
        for (std::uint64_t high = gap >> k; high > 0; --high) {
            writer.Put(true);
        }
        writer.Put(false);
        writer.PutLow(gap, k);
    }
    const std::string bits = writer.Finish();
    AppendLittle(out, increasing.size(), 8);
    AppendLittle(out, k, 1);
    AppendLittle(out, bits.size(), 8);
    out += bits;
}

std::optional<std::vector<std::uint64_t>> ReadRiceSection(std::string_view bytes, std::size_t& at) {
    // `at` is checked first so the subtraction cannot wrap.
    if (at > bytes.size() || bytes.size() - at < kSectionHead) {
        return std::nullopt;
    }
    const std::uint64_t count = ReadLittle(bytes, at, 8);
    const auto k = static_cast<unsigned>(ReadLittle(bytes, at + 8, 1));
    const std::uint64_t length = ReadLittle(bytes, at + 9, 8);
    // Each value takes one bit at least: the count is bounded by the bits before anything is
    // held for it.
    if (k > 63 || length > bytes.size() - at - kSectionHead || count > length * 8) {
        return std::nullopt;
    }
    BitReader reader(bytes.substr(at + kSectionHead, length));
    std::vector<std::uint64_t> values;
    values.reserve(count);
    std::uint64_t previous = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t high = 0;
        for (;;) {
            const std::optional<bool> bit = reader.Get();
            if (!bit) {
                return std::nullopt;
            }
            if (!*bit) {
                break;
            }
            ++high;
        }
        // Refuses a high part that `high << k` would shift past 64 bits.
        if (high > (std::numeric_limits<std::uint64_t>::max() >> k)) {
            return std::nullopt;
        }
        std::uint64_t gap = high << k;
        for (unsigned b = k; b-- > 0;) {
            const std::optional<bool> bit = reader.Get();
            if (!bit) {
                return std::nullopt;
            }
            gap |= static_cast<std::uint64_t>(*bit) << b;
        }
        // Tests previous against the maximum so that previous + 1 cannot wrap to zero.
        const std::uint64_t step = i == 0 ? 0 : previous + 1;
        if (i > 0 && (previous == std::numeric_limits<std::uint64_t>::max() ||
                      gap > std::numeric_limits<std::uint64_t>::max() - step)) {
            return std::nullopt;
        }
        previous = step + gap;
        values.push_back(previous);
    }
    if (!reader.OnlyPaddingLeft()) {
        return std::nullopt;
    }
    // `at` moves only on success; a refusal leaves it where it was.
    at += kSectionHead + length;
    return values;
}

}  // namespace gx
