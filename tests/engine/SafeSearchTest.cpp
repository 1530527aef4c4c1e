// Safe search for a child: the table of engines request by request, and the engine's callbacks
// holding such a request whole, rewriting it and posting it, only under child protection.
#include "engine/ChildProtection.h"
#include "engine/RequestVerdict.h"
#include "engine/SafeSearch.h"
#include "tests/engine/FakeEngineFixture.h"

namespace gx::test {
namespace {

// A single connection identifier shared by every callback below, so each request arrives on the
// same endpoint.
constexpr ENDPOINT_ID kConnection = 78;

// Each case names the host as the request gives it, with case, port and trailing dot kept, so the
// matching rules see raw input.
TEST(SafeSearch, EachEngineGetsItsSafeModeAndAnAttemptToSwitchItOffIsRewritten) {
    const struct {
        const char* what;
        const char* host;
        const char* target;
        const char* header;   // the request's header block
        const char* target2;  // the target sent, or nullptr: unchanged
        const char* field;    // "Name: value" set, or nullptr
    } cases[] = {
        {"a search", "www.google.com", "/search?q=chat", "", "/search?q=chat&safe=active", nullptr},
        {"switched off", "www.google.fr", "/search?q=x&safe=off", "", "/search?q=x&safe=active",
         nullptr},
        {"twice, one off", "google.co.uk", "/search?safe=active&q=x&safe=off", "",
         "/search?q=x&safe=active", nullptr},
        {"already safe", "www.google.com", "/search?q=x&safe=active", "", nullptr, nullptr},
        {"images", "www.google.de", "/images?q=x", "", "/images?q=x&safe=active", nullptr},
        {"host in capitals, port, dot", "WWW.Google.COM.:443", "/search?q=x", "",
         "/search?q=x&safe=active", nullptr},
        {"absolute target", "www.google.com", "http://www.google.com/search?q=x#top", "",
         "http://www.google.com/search?q=x&safe=active", nullptr},
        {"not a search page", "www.google.com", "/maps?q=x", "", nullptr, nullptr},
        {"a look-alike path", "www.google.com", "/searching?q=x", "", nullptr, nullptr},
        {"a look-alike host", "google.evil.example", "/search?q=x", "", nullptr, nullptr},
        {"another host", "notgoogle.com", "/search?q=x", "", nullptr, nullptr},
        {"Bing", "www.bing.com", "/search?q=x&adlt=off", "", "/search?q=x&adlt=strict", nullptr},
        {"Bing images", "www.bing.com", "/images/search?q=x", "", "/images/search?q=x&adlt=strict",
         nullptr},
        {"Bing elsewhere", "www.bing.com", "/maps?q=x", "", nullptr, nullptr},
        {"DuckDuckGo", "duckduckgo.com", "/?q=x&kp=-2", "", "/?q=x&kp=1", nullptr},
        {"DuckDuckGo without a query", "html.duckduckgo.com", "/html", "", "/html?kp=1", nullptr},
        {"YouTube", "www.youtube.com", "/watch?v=1", "Host: www.youtube.com\r\n", "/watch?v=1",
         "YouTube-Restrict: Strict"},
        {"YouTube moderate", "m.youtube.com", "/", "youtube-restrict: Moderate\r\n", "/",
         "YouTube-Restrict: Strict"},
        {"YouTube already strict", "www.youtube.com", "/", "YouTube-Restrict: Strict\r\n", nullptr,
         nullptr},
        {"YouTube's programming interface", "youtubei.googleapis.com", "/youtubei/v1/search", "",
         "/youtubei/v1/search", "YouTube-Restrict: Strict"},
        {"another site of the same maker", "mail.google.com", "/search?q=x", "", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto change = SafeSearchChangeFor(c.host, c.target, c.header);
        // No change is expected for an engine already in its safe mode, a page that is not a
        // search, or a host that only resembles an engine.
        if (c.target2 == nullptr) {
            EXPECT_FALSE(change) << change->target;
            continue;
        }
        ASSERT_TRUE(change);
        // For YouTube the target comes back as it was asked, yet a change still exists because it
        // carries a header field to set.
        EXPECT_EQ(change->target, c.target2);
        // Engines steered by a query parameter set no header field, so fieldName stays null.
        if (c.field == nullptr) {
            EXPECT_EQ(change->fieldName, nullptr);
        } else {
            ASSERT_NE(change->fieldName, nullptr);
            EXPECT_EQ(std::string(change->fieldName) + ": " + change->fieldValue, c.field);
        }
    }
}

TEST(SafeSearch, AHeaderFieldIsSetOnceWhateverCaseOrCountTheRequestGaveIt) {
    // Both spellings of the field, lowercase and with a space before the colon, are removed, one
    // field is appended last, and the closing blank line is not kept.
    EXPECT_EQ(WithHeaderField("Host: a\r\nyoutube-restrict: off\r\nAccept: */*\r\n"
                              "YouTube-Restrict : Moderate\r\n\r\n",
                              "YouTube-Restrict", "Strict"),
              "Host: a\r\nAccept: */*\r\nYouTube-Restrict: Strict\r\n");
    // The empty parameter between the two ampersands is dropped, and the new parameter goes last.
    EXPECT_EQ(WithQueryParameter("/p?a=1&&b=2", "safe", "active"), "/p?a=1&b=2&safe=active");
    // A question mark with nothing after it takes the parameter directly.
    EXPECT_EQ(WithQueryParameter("/p?", "kp", "1"), "/p?kp=1");
    // A parameter named without a value is replaced by name=value.
    EXPECT_EQ(WithQueryParameter("/p?safe", "safe", "active"), "/p?safe=active");
}

class SafeSearchEngineTest : public EngineTest {};

// dataPartAvailable decides from the request's head whether to hold it; dataAvailable then
// receives it whole and posts the rewritten request as two streams, the request line and the
// header block.
TEST_F(SafeSearchEngineTest, AChildsSearchIsHeldWholeRewrittenAndPostedAndOthersPassAsTheyAre) {
    const auto search = [] {
        return fake::MakeRequest("GET /search?q=x&safe=off HTTP/1.1\r\n",
                                 "Host: www.google.com\r\nCookie: c=1\r\n\r\n");
    };
    // Without child protection: passed as it is.
    PornFilterOn = false;
    // With child protection off, even a search that switches safe mode off is bypassed.
    EXPECT_EQ(dataPartAvailable(kConnection, search()), DPCR_BYPASS);
    PornFilterOn = true;
    // Once protection is on, the same request is held for filtering instead of passed.
    EXPECT_EQ(dataPartAvailable(kConnection, search()), DPCR_FILTER);
    // The request is given whole here, without a dataPartAvailable call, and is still rewritten
    // and posted.
    dataAvailable(kConnection, search());
    auto posted = fake::Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, OT_HTTP_REQUEST);
    EXPECT_EQ(posted[0].streams[0], "GET /search?q=x&safe=active HTTP/1.1\r\n");
    // Only the request line changed; the header block, cookie included, is posted byte for byte.
    EXPECT_EQ(posted[0].streams[1], "Host: www.google.com\r\nCookie: c=1\r\n\r\n");

    // YouTube's switch is a header field, so here the header block is rewritten while the request
    // line stays.
    dataAvailable(kConnection,
                  fake::MakeRequest("GET / HTTP/1.1\r\n",
                                    "Host: www.youtube.com\r\nYouTube-Restrict: off\r\n\r\n"));
    posted = fake::Posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[1].streams[0], "GET / HTTP/1.1\r\n");
    // The posted header block lacks its closing blank line, matching what WithHeaderField returns.
    EXPECT_EQ(posted[1].streams[1], "Host: www.youtube.com\r\nYouTube-Restrict: Strict\r\n");
    // A search already safe, and any other site, go on unchanged.
    EXPECT_EQ(
        dataPartAvailable(kConnection, fake::MakeRequest("GET /search?q=x&safe=active HTTP/1.1\r\n",
                                                         "Host: www.google.com\r\n\r\n")),
        DPCR_BYPASS);
    // A host that is no engine is bypassed even with protection on.
    EXPECT_EQ(dataPartAvailable(kConnection, fake::MakeRequest("GET /search?q=x HTTP/1.1\r\n",
                                                               "Host: good.example\r\n\r\n")),
              DPCR_BYPASS);
    // Reset, so that the global switch does not carry into later tests.
    PornFilterOn = false;
}

}  // namespace
}  // namespace gx::test
