// The spellings of a request's address that the block lists are asked about.
//
// The lists are compared with the address as the request spelt it (the Host value, then the
// target), and also with its canonical form (lists/CanonicalAddress.h), so that another spelling
// of a listed address (escapes, a default port, dot segments, another notation of an IP address,
// a trailing dot) cannot slip past: the server would decode it and serve the listed page.
//
// On a connection whose server is settled before any request is read (a transparent connection,
// a CONNECT tunnel), the Host value may name another server than the one the request really goes
// to. The library then gives the request object a stream kServerStream naming that server, and
// the address rebuilt with it is judged as well. A hit on any spelling blocks; the address that
// is shown and recorded stays the one the request spelt.
//
// Every question of one request goes to the lists in use when the request came (taken once, in
// the constructor): a refresh that swaps the lists meanwhile changes nothing for it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lists/ListQuestion.h"
#include "lists/ListsInUse.h"

namespace gx {

// Stream 3 of a request object, when the library hands one: the server that the connection goes
// to, as a Host value names it ("host" or "host:port"). Absent on connections to a proxy.
inline constexpr int kServerStream = 3;

class RequestSpellings {
  public:
    // `url`: the address rebuilt from the request; `serverUrl`: the same with the connection's
    // server in place of the Host value, or empty. The spellings keep views into both texts:
    // each must outlive them (never a temporary).
    RequestSpellings(std::string_view url, std::string_view serverUrl);
    // The question points into the object's own canonical forms.
    RequestSpellings(const RequestSpellings&) = delete;
    RequestSpellings& operator=(const RequestSpellings&) = delete;

    // The lists' answer for these spellings: the malicious list, then the adult patterns when
    // `childProtection` is on.
    ListAnswer Judge(bool childProtection) const;

  private:
    std::shared_ptr<const BlockLists> lists_;
    std::string canonical_[ListQuestion::kMaxSpellings];
    ListQuestion question_;
};

}  // namespace gx
