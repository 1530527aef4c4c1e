// Addresses for the list benchmarks, as requests rebuild them.
#pragma once

#include <random>
#include <string>

namespace gx::bench {

// Addresses as requests rebuild them: host (a name or an address with a port), path, query;
// 40 to 120 bytes.
class AddressGenerator {
  public:
    // One seeded engine makes every choice, so the same seed always yields the same sequence of
    // addresses.
    explicit AddressGenerator(unsigned seed) : random_(seed) {}

    // Draws a target length of 40 to 120, then appends words until that length is reached. Each
    // word is preceded by "/" or, one time in four while no "?" is present, by "?id=". The resize
    // then trims the last word to the exact length; a host is at most 21 bytes, so the host is
    // never cut.
    std::string Next() {
        std::uniform_int_distribution<int> wanted(40, 120);
        const size_t length = static_cast<size_t>(wanted(random_));
        std::string address = Host();
        while (address.size() < length) {
            address += (Pick(4) == 0 && address.find('?') == std::string::npos) ? "?id=" : "/";
            address += Word();
        }
        address.resize(length);
        return address;
    }

  private:
    // Uniform over 0..n-1, so n must be at least 1.
    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    std::string Word() {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789-_";
        // Words are 3 to 12 characters long; subtracting one from sizeof leaves out the
        // terminating null.
        std::string word(3 + Pick(10), ' ');
        for (char& c : word) {
            c = letters[Pick(sizeof letters - 1)];
        }
        return word;
    }
    std::string Host() {
        static const char* tlds[] = {".com", ".net", ".org", ".ru", ".xyz", ".info", ".top"};
        // One host in three is an IPv4 address with a first octet of 1 to 223 and a port of 1024
        // to 61023.
        if (Pick(3) == 0) {
            return std::to_string(1 + Pick(223)) + "." + std::to_string(Pick(256)) + "." +
                   std::to_string(Pick(256)) + "." + std::to_string(Pick(256)) + ":" +
                   std::to_string(1024 + Pick(60000));
        }
        return (Pick(2) ? "www." : "") + Word() + tlds[Pick(7)];
    }
    std::mt19937_64 random_;
};

}  // namespace gx::bench
