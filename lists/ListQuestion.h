// What the engine asks the lists in use about one request, and what they answer.
//
// A request is asked about under one or two spellings (the address it spelt, and the same with
// the connection's server in place of the Host value), each as sent and in canonical form
// (CanonicalAddress.h). The lists look at every spelling every way they hold entries (exact
// addresses, canonical forms, whole hosts with their parent domains, adult patterns) and say
// whether one hit, and which. A new kind of entry is the lists' business alone.
#pragma once

#include <string_view>

namespace gx {

struct AddressSpelling {
    std::string_view sent;       // as the request spelt it (Host value, then the target)
    std::string_view canonical;  // its canonical form
};

struct ListQuestion {
    static constexpr int kMaxSpellings = 2;
    AddressSpelling spellings[kMaxSpellings];
    int count = 0;
    bool childProtection = false;  // ask the adult patterns too
};

enum class ListHit {
    Miss,
    Address,           // an address entry, as sent, letter case ignored
    CanonicalAddress,  // an address entry, once both are in canonical form
    WholeHost,         // a "host/*" or "*.host/*" entry
    AdultPattern,      // an adult pattern (only asked under child protection)
};

struct ListAnswer {
    ListHit hit = ListHit::Miss;
    int spelling = -1;  // which spelling hit

    bool Blocked() const { return hit != ListHit::Miss; }
    bool Malicious() const { return Blocked() && hit != ListHit::AdultPattern; }
};

}  // namespace gx
