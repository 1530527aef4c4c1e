#include "engine/SafeSearch.h"

#include <vector>

#include "platform/text/AsciiText.h"

namespace gx {
namespace {

// Which hosts a row covers.
enum class Hosts {
    Google,  // google.<country> ("google.com", "google.fr", "google.co.uk"), with "www."
    Listed,  // exactly the names in `names`
};

struct SafeSearchRule {
    const char* engine;
    Hosts hosts;
    std::vector<const char*> names;  // for Hosts::Listed
    std::vector<const char*> paths;  // path prefixes the rule applies to; empty: every path
    const char* parameter;           // set in the query, or nullptr
    const char* fieldName;           // set as a header field, or nullptr
    const char* value;
};

// Sources, as each maker documents it for networks and schools (read 2026):
// - the largest engine: "Keep SafeSearch turned on for your school's or workplace's users"
//   (support.google.com/websearch/answer/186669): searches carrying safe=active;
// - the video site: "Manage YouTube settings for your organization / Restricted Mode"
//   (support.google.com/a/answer/6212415): the header "YouTube-Restrict: Strict" on requests
//   to www.youtube.com, m.youtube.com, youtubei.googleapis.com, youtube.googleapis.com and
//   www.youtube-nocookie.com;
// - Bing: "Block adult content with SafeSearch" (support.microsoft.com, and the Bing Web Search
//   API's safeSearch=Strict): the result pages' adlt=strict;
// - DuckDuckGo: "URL parameters" (duckduckgo.com/duckduckgo-help-pages/settings/params):
//   kp=1, safe search strict.
const std::vector<SafeSearchRule>& Rules() {
    static const std::vector<SafeSearchRule> rules = {
        {"Google", Hosts::Google, {}, {"/search", "/images"}, "safe", nullptr, "active"},
        {"YouTube",
         Hosts::Listed,
         {"www.youtube.com", "m.youtube.com", "youtube.com", "youtubei.googleapis.com",
          "youtube.googleapis.com", "www.youtube-nocookie.com"},
         {},
         nullptr,
         "YouTube-Restrict",
         "Strict"},
        {"Bing",
         Hosts::Listed,
         {"www.bing.com", "bing.com", "cn.bing.com"},
         {"/search", "/images/search", "/videos/search"},
         "adlt",
         nullptr,
         "strict"},
        {"DuckDuckGo",
         Hosts::Listed,
         {"duckduckgo.com", "www.duckduckgo.com", "html.duckduckgo.com", "lite.duckduckgo.com"},
         {},
         "kp",
         nullptr,
         "1"},
    };
    return rules;
}

// "WWW.Google.FR:443." -> "www.google.fr"
std::string HostName(std::string_view host) {
    if (const size_t colon = host.rfind(':');
        colon != std::string_view::npos && host.find(']') == std::string_view::npos) {
        host = host.substr(0, colon);
    }
    while (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    return ascii::Lower(host);
}

// "google." followed by one label, or two where the first is a short second-level name
// ("co.uk", "com.br").
bool IsGoogleHost(std::string_view name) {
    if (name.starts_with("www.")) {
        name.remove_prefix(4);
    }
    if (!name.starts_with("google.")) {
        return false;
    }
    const std::string_view country = name.substr(7);
    const size_t dot = country.find('.');
    if (country.empty() || dot == 0) {
        return false;
    }
    return dot == std::string_view::npos ||
           (dot <= 3 && country.find('.', dot + 1) == std::string_view::npos &&
            dot + 1 < country.size());
}

bool Covers(const SafeSearchRule& rule, std::string_view name) {
    if (rule.hosts == Hosts::Google) {
        return IsGoogleHost(name);
    }
    for (const char* listed : rule.names) {
        if (name == listed) {
            return true;
        }
    }
    return false;
}

// The path of a target, without its query and fragment; for an absolute target, after the
// authority.
std::string_view PathOf(std::string_view target) {
    if (const size_t scheme = target.find("://");
        scheme != std::string_view::npos && target.find('/') > scheme) {
        const size_t slash = target.find('/', scheme + 3);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    }
    return target.substr(0, target.find_first_of("?#"));
}

bool PathCovered(const SafeSearchRule& rule, std::string_view path) {
    if (rule.paths.empty()) {
        return true;
    }
    for (const char* prefix : rule.paths) {
        const std::string_view wanted(prefix);
        if (path.starts_with(wanted) &&
            (path.size() == wanted.size() || path[wanted.size()] == '/')) {
            return true;
        }
    }
    return false;
}

// The header block's value of the field, when exactly one field of that name is there.
std::optional<std::string> OnlyFieldValue(std::string_view block, std::string_view name) {
    std::optional<std::string> found;
    size_t at = 0;
    while (at < block.size()) {
        size_t end = block.find("\r\n", at);
        if (end == std::string_view::npos) {
            end = block.size();
        }
        const std::string_view line = block.substr(at, end - at);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos &&
            ascii::EqualsNoCase(ascii::Trim(line.substr(0, colon)), name)) {
            if (found) {
                return std::nullopt;
            }
            found = std::string(ascii::Trim(line.substr(colon + 1)));
        }
        at = end + 2;
    }
    return found;
}

}  // namespace

std::string WithQueryParameter(std::string_view target, std::string_view name,
                               std::string_view value) {
    const size_t fragment = target.find('#');
    const std::string_view beforeFragment = target.substr(0, fragment);
    const size_t question = beforeFragment.find('?');
    std::string out(beforeFragment.substr(0, question));
    std::string query;
    if (question != std::string_view::npos) {
        std::string_view rest = beforeFragment.substr(question + 1);
        for (;;) {
            const size_t amp = rest.find('&');
            const std::string_view pair = rest.substr(0, amp);
            const std::string_view key = pair.substr(0, pair.find('='));
            if (!pair.empty() && key != name) {
                query.append(query.empty() ? "" : "&").append(pair);
            }
            if (amp == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(amp + 1);
        }
    }
    query.append(query.empty() ? "" : "&").append(name).append("=").append(value);
    out.append("?").append(query);
    return out;
}

std::string WithHeaderField(std::string_view headerBlock, std::string_view name,
                            std::string_view value) {
    std::string out;
    size_t at = 0;
    while (at < headerBlock.size()) {
        size_t end = headerBlock.find("\r\n", at);
        if (end == std::string_view::npos) {
            end = headerBlock.size();
        }
        const std::string_view line = headerBlock.substr(at, end - at);
        const size_t colon = line.find(':');
        const bool named = colon != std::string_view::npos &&
                           ascii::EqualsNoCase(ascii::Trim(line.substr(0, colon)), name);
        if (!line.empty() && !named) {
            out.append(line).append("\r\n");
        }
        at = end + 2;
    }
    out.append(name).append(": ").append(value).append("\r\n");
    return out;
}

std::optional<SafeSearchChange> SafeSearchChangeFor(std::string_view host, std::string_view target,
                                                    std::string_view headerBlock) {
    const std::string name = HostName(host);
    for (const SafeSearchRule& rule : Rules()) {
        if (!Covers(rule, name) || !PathCovered(rule, PathOf(target))) {
            continue;
        }
        if (rule.parameter != nullptr) {
            std::string rewritten = WithQueryParameter(target, rule.parameter, rule.value);
            // Unchanged when the parameter is there once with the value, last: the
            // request already asks the safe mode.
            if (rewritten == target.substr(0, target.find('#'))) {
                return std::nullopt;
            }
            return SafeSearchChange{rule.engine, std::move(rewritten), nullptr, nullptr};
        }
        const std::optional<std::string> current = OnlyFieldValue(headerBlock, rule.fieldName);
        if (current && *current == rule.value) {
            return std::nullopt;
        }
        return SafeSearchChange{rule.engine, std::string(target), rule.fieldName, rule.value};
    }
    return std::nullopt;
}

}  // namespace gx
