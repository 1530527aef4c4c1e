/*
 * Computes list fingerprints, the first 64 bits of a text's SHA-256, either with the processor's
 * SHA instructions or through OpenSSL. A text that still fits five blocks once padded, on a
 * processor reporting SHA and SSE4.1, goes through three steps: Pad lays it out on the stack,
 * CompressBlocks hashes it block by block on a lane that LoadLane filled, and FingerprintOfLane
 * keeps two state words. ListFingerprintsOf pairs texts so that two messages share each
 * compression call. FingerprintFolded folds the letter case into a stack buffer before hashing.
 */
#include "lists/ListFingerprint.h"

#include <cpuid.h>
#include <immintrin.h>
#include <openssl/evp.h>

#include <cstring>
#include <stdexcept>

#include "platform/codepage/CaseFold.h"
#include "platform/program/OpenSslHandles.h"

namespace gx {
namespace {

// The 64 per-round constants, read four at a time by each of CompressBlocks' sixteen groups.
constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
// The state every message starts from, put into a lane by LoadLane before its first block.
constexpr std::uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Texts up to this length are padded on the stack; longer ones (rare: an entry holds 255
// bytes at most, a request's address may hold more) go through OpenSSL.
constexpr std::size_t kMaxPaddedBlocks = 5;

// One message's working state in the SHA extensions' order (ABEF, CDGH).
struct ShaLane {
    __m128i abef;
    __m128i cdgh;
};

// Rearranges the eight state words, stored in order, into the two registers the rounds instruction
// works on. The 0xB1 shuffle swaps neighbouring words, 0x1B reverses four, and the align and blend
// pick the halves; StoreLane undoes exactly this.
__attribute__((target("sha,sse4.1"))) inline ShaLane LoadLane(const std::uint32_t state[8]) {
    const __m128i swapped =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    const __m128i hgfe =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    return {_mm_alignr_epi8(swapped, hgfe, 8), _mm_blend_epi16(hgfe, swapped, 0xF0)};
}

__attribute__((target("sha,sse4.1"))) inline void StoreLane(const ShaLane& lane,
                                                            std::uint32_t state[8]) {
    const __m128i feba = _mm_shuffle_epi32(lane.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(lane.cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

// The SHA-256 compression of one 64-byte block for each of `Lanes` messages at once: the lanes
// are independent, so the processor overlaps their rounds (a round's result is needed only by
// the same lane's next round, several cycles later).
template <int Lanes>
__attribute__((target("sha,sse4.1"), always_inline)) inline void CompressBlocks(
    ShaLane (&lanes)[Lanes], const unsigned char* const (&blocks)[Lanes]) {
    // Reverses the bytes of each 32-bit word, since SHA-256 reads its message words big-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The state before this block, added back after the 64 rounds as the compression requires.
    ShaLane before[Lanes];
    __m128i words[Lanes][16];
    for (int l = 0; l < Lanes; ++l) {
        before[l] = lanes[l];
    }
#pragma GCC unroll 16
    // Sixteen groups of four rounds, 64 in all. Groups 0 to 3 load the block's sixteen words; each
    // later group derives four schedule words from the previous sixteen with the msg1 and msg2
    // instructions.
    for (int group = 0; group < 16; ++group) {
        const __m128i constants =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * group));
#pragma GCC unroll 4
        for (int l = 0; l < Lanes; ++l) {
            __m128i* w = words[l];
            if (group < 4) {
                w[group] = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks[l] + 16 * group)),
                    byteSwap);
            } else {
                __m128i next = _mm_sha256msg1_epu32(w[group - 4], w[group - 3]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[group - 1], w[group - 2], 4));
                w[group] = _mm_sha256msg2_epu32(next, w[group - 1]);
            }
            __m128i message = _mm_add_epi32(w[group], constants);
            // Each rounds instruction runs two rounds on the low two words of `message`; the 0x0E
            // shuffle brings the upper two down for the next two rounds.
            lanes[l].cdgh = _mm_sha256rnds2_epu32(lanes[l].cdgh, lanes[l].abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            lanes[l].abef = _mm_sha256rnds2_epu32(lanes[l].abef, lanes[l].cdgh, message);
        }
    }
    for (int l = 0; l < Lanes; ++l) {
        lanes[l].abef = _mm_add_epi32(lanes[l].abef, before[l].abef);
        lanes[l].cdgh = _mm_add_epi32(lanes[l].cdgh, before[l].cdgh);
    }
}

// A text padded as SHA-256 pads it, in whole blocks.
struct PaddedText {
    unsigned char bytes[64 * kMaxPaddedBlocks];
    std::size_t blocks;
};

void Pad(std::string_view text, PaddedText& padded) {
    // The text, one 0x80 byte and an eight-byte length, rounded up to whole blocks: 55 bytes make
    // (55 + 72) / 64 = 1 block, 56 bytes make 2.
    padded.blocks = (text.size() + 9 + 63) / 64;
    std::memcpy(padded.bytes, text.data(), text.size());
    // Zeros everything after the text up to the block end, so the 0x80 byte and the length are
    // written over a clean tail.
    std::memset(padded.bytes + text.size(), 0, padded.blocks * 64 - text.size());
    padded.bytes[text.size()] = 0x80;
    const std::uint64_t bits = static_cast<std::uint64_t>(text.size()) * 8;
    for (int i = 0; i < 8; ++i) {
        // The length in bits goes in the last eight bytes, most significant first.
        padded.bytes[padded.blocks * 64 - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    }
}

__attribute__((target("sha,sse4.1"))) std::uint64_t FingerprintOfLane(const ShaLane& lane) {
    std::uint32_t state[8];
    StoreLane(lane, state);
    // state[0] and state[1] are the digest's first two words, so joining them gives the same
    // number as reading its first eight bytes big-endian, as ListFingerprintPortable does.
    return (static_cast<std::uint64_t>(state[0]) << 32) | state[1];
}

// Two padded texts at once, block by block; the longer one goes on alone.
__attribute__((target("sha,sse4.1"))) void FingerprintTwo(const PaddedText& first,
                                                          const PaddedText& second,
                                                          std::uint64_t& firstOut,
                                                          std::uint64_t& secondOut) {
    ShaLane both[2] = {LoadLane(kInitialState), LoadLane(kInitialState)};
    // When both texts have as many blocks, `longer` is the second and its own loop runs zero
    // times, so the copy back changes nothing.
    const std::size_t shared = std::min(first.blocks, second.blocks);
    for (std::size_t block = 0; block < shared; ++block) {
        const unsigned char* const blocks[2] = {first.bytes + 64 * block,
                                                second.bytes + 64 * block};
        CompressBlocks<2>(both, blocks);
    }
    const PaddedText& longer = first.blocks > shared ? first : second;
    // The longer text's lane, taken out to go on with one-lane compressions.
    ShaLane alone[1] = {both[first.blocks > shared ? 0 : 1]};
    for (std::size_t block = shared; block < longer.blocks; ++block) {
        const unsigned char* const blocks[1] = {longer.bytes + 64 * block};
        CompressBlocks<1>(alone, blocks);
    }
    both[first.blocks > shared ? 0 : 1] = alone[0];
    firstOut = FingerprintOfLane(both[0]);
    secondOut = FingerprintOfLane(both[1]);
}

__attribute__((target("sha,sse4.1"))) std::uint64_t FingerprintOne(const PaddedText& padded) {
    ShaLane lane[1] = {LoadLane(kInitialState)};
    for (std::size_t block = 0; block < padded.blocks; ++block) {
        const unsigned char* const blocks[1] = {padded.bytes + 64 * block};
        CompressBlocks<1>(lane, blocks);
    }
    return FingerprintOfLane(lane[0]);
}

// Asked of the processor itself (leaf 7: SHA in EBX bit 29; leaf 1: SSE4.1 in ECX bit 19), which
// every compiler of ours reads alike.
bool ProcessorHasShaInstructions() {
    // Computed once, on the first call; later calls only read the stored answer.
    static const bool has = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        // SSE4.1 is checked first, on leaf 1; a processor without it is sent to OpenSSL even when
        // it has SHA.
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & (1u << 19)) == 0) {
            return false;
        }
        return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & (1u << 29)) != 0;
    }();
    return has;
}

bool FitsPadded(std::string_view text) {
    // With five blocks of 64 bytes, texts of up to 311 bytes fit.
    return text.size() + 9 <= 64 * kMaxPaddedBlocks;
}

}  // namespace

std::uint64_t ListFingerprintPortable(std::string_view text) {
    // One context per thread, reused across calls; EVP_DigestInit_ex resets it for each text.
    thread_local MdContextHandle context(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), text.data(), text.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        // A failed context or digest step throws rather than returning a fingerprint.
        throw std::runtime_error("SHA-256 indisponible");
    }
    std::uint64_t fingerprint = 0;
    // The first eight digest bytes, most significant first.
    for (int i = 0; i < 8; ++i) {
        fingerprint = (fingerprint << 8) | digest[i];
    }
    return fingerprint;
}

std::uint64_t ListFingerprint(std::string_view text) {
    if (FitsPadded(text) && ProcessorHasShaInstructions()) {
        PaddedText padded;
        Pad(text, padded);
        return FingerprintOne(padded);
    }
    return ListFingerprintPortable(text);
}

// `out` must have room for texts.size() fingerprints, in the order of `texts`.
void ListFingerprintsOf(std::span<const std::string_view> texts, std::uint64_t* out) {
    if (!ProcessorHasShaInstructions()) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            out[i] = ListFingerprintPortable(texts[i]);
        }
        return;
    }
    std::size_t i = 0;
    for (; i + 1 < texts.size(); i += 2) {
        // A pair holding a text too long to pad is done one text at a time, the long one going
        // through OpenSSL.
        if (!FitsPadded(texts[i]) || !FitsPadded(texts[i + 1])) {
            out[i] = ListFingerprint(texts[i]);
            out[i + 1] = ListFingerprint(texts[i + 1]);
            continue;
        }
        PaddedText first;
        PaddedText second;
        Pad(texts[i], first);
        Pad(texts[i + 1], second);
        FingerprintTwo(first, second, out[i], out[i + 1]);
    }
    // An odd count leaves the last text without a partner.
    if (i < texts.size()) {
        out[i] = ListFingerprint(texts[i]);
    }
}

std::uint64_t FingerprintFolded(std::string_view text) {
    char folded[64 * kMaxPaddedBlocks];
    // Longer texts are folded into an allocated string instead; they are past the stack padding
    // anyway.
    if (text.size() > sizeof folded) {
        return ListFingerprint(FoldText(text));
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Folded byte by byte, so the length is unchanged and the view keeps text.size().
        folded[i] = static_cast<char>(FoldCase(static_cast<unsigned char>(text[i])));
    }
    return ListFingerprint(std::string_view(folded, text.size()));
}

}  // namespace gx
