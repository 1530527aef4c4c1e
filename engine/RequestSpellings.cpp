/*
 * Pairs the request's address, and the server-based address when it differs from it other than by
 * case, each with its canonical form, then asks the lists taken at construction about all of them
 * at once.
 */
#include "engine/RequestSpellings.h"

#include "lists/CanonicalAddress.h"
#include "lists/ListsInUse.h"
#include "platform/codepage/CaseFold.h"

namespace gx {

RequestSpellings::RequestSpellings(std::string_view url, std::string_view serverUrl)
    : lists_(ListsInUse()) {
    const auto add = [this](std::string_view sent) {
        std::string& canonical = canonical_[question_.count];
        canonical = CanonicalAddress(sent);
        question_.spellings[question_.count++] = {sent, canonical};
    };
    add(url);
    // An address equal to the request's own, ignoring case, would only repeat a question already
    // asked.
    if (!serverUrl.empty() && !SameTextNoCase(serverUrl, url)) {
        add(serverUrl);
    }
}

ListAnswer RequestSpellings::Judge(bool childProtection) const {
    // Judging a copy keeps the stored question untouched, so one object can be judged with or
    // without child protection.
    ListQuestion question = question_;
    question.childProtection = childProtection;
    return lists_->Judge(question);
}

}  // namespace gx
