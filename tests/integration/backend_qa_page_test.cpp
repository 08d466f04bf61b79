// The QA read-out's access rules and escaping, from a plain HTTPS client: what a browser would
// be refused, and received text that must never become markup.
#include <gmock/gmock.h>

#include "tests/integration/backend_fixture.h"
#include "tools/backend/qa_page.h"

namespace integration {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A client with curl's cookie engine and the reply headers, as a browser would keep them.
class Browser {
 public:
  // The easy handle lives as long as the Browser, so cookies set by one reply are sent with later
  // calls to Do. A login therefore carries over within one Browser, while two Browsers share no
  // session.
  explicit Browser(const std::string& caFile) : easy_(curl_easy_init()), ca_(caFile) {
    curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");
  }
  ~Browser() { curl_easy_cleanup(easy_); }
  // A copy would hold the same curl handle, and both destructors would clean it up.
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Do does not look at curl's own result: a transfer that gets no response leaves status at 0,
  // which fails any check for a real status.
  struct Reply {
    long status = 0;
    std::string headers;
    std::string body;
  };
  // A null form sends a GET; any other pointer sends a POST, even when the string is empty.
  // Redirects are not followed, so a 303 and its cookies reach the caller as they came.
  Reply Do(const std::string& url, const std::string* form = nullptr,
           std::vector<std::string> headerLines = {}) {
    Reply r;
    curl_slist* list = nullptr;
    for (const auto& h : headerLines) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT, 60L);
    // The handle keeps its method between calls, so each call must choose one: a GET after a login
    // would otherwise go out as a POST again. Curl does not copy the form, which must stay alive
    // until the transfer ends.
    if (form)
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, form->c_str());
    else
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, Append);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &r.headers);
    curl_easy_perform(easy_);
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &r.status);
    // The handle outlives this call, so it must let go of the list before the list is freed.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    return r;
  }

 private:
  // Curl's data has no terminating null, hence the explicit length. Returning anything but the
  // full byte count would make curl abort the transfer.
  static size_t Append(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }
  CURL* easy_;
  std::string ca_;
};

// Returns the text between the first `before` and the next `after`, or an empty string if either
// is missing. With content=" and " as the marks, content="abc" gives abc.
std::string Between(const std::string& text, const std::string& before, const std::string& after) {
  const size_t a = text.find(before);
  if (a == std::string::npos) return {};
  const size_t b = text.find(after, a + before.size());
  return b == std::string::npos ? std::string()
                                : text.substr(a + before.size(), b - a - before.size());
}

class BackendQaPageTest : public BackendTest {
 protected:
  // Leaves the session cookie in `b` and returns the reply headers, so that a caller can check the
  // cookie's attributes.
  std::string Login(Browser& b) {
    const std::string form = "token=" + backend_.AdminToken();
    const auto r = b.Do(backend_.Url("/qa/login"), &form);
    EXPECT_EQ(r.status, 303) << r.body;
    return r.headers;
  }
};

TEST_F(BackendQaPageTest, OnlyTheTokenTypedIntoTheFormOpensThePage) {
  Browser b(backend_.CaFile());
  const auto before = b.Do(backend_.Url("/qa"));
  EXPECT_EQ(before.status, 200);
  EXPECT_THAT(before.body, HasSubstr("name=\"token\""));
  EXPECT_THAT(before.headers, HasSubstr("Content-Security-Policy: default-src 'none'"));
  EXPECT_THAT(before.headers, HasSubstr("Cache-Control: no-store"));

  // A token that does not match gets 401; the 403 rows carry the right token but in the wrong
  // place or with a foreign origin.
  struct Case {
    const char* name;
    std::string url;
    std::string form;
    std::vector<std::string> headers;
    long status;
  } refused[] = {
      {"wrong token", "/qa/login", "token=" + backend_.AdminToken() + "x", {}, 401},
      {"empty token", "/qa/login", "token=", {}, 401},
      {"token in the URL", "/qa/login?token=" + backend_.AdminToken(), "", {}, 403},
      {"from another site",
       "/qa/login",
       "token=" + backend_.AdminToken(),
       {"Origin: https://evil.example"},
       403},
      {"from another site (fetch metadata)",
       "/qa/login",
       "token=" + backend_.AdminToken(),
       {"Sec-Fetch-Site: cross-site"},
       403},
  };
  // The form's address is never null, so the row with an empty form is still a POST. All rows
  // share `b`, so a session opened by mistake would show in the check after the loop.
  for (const auto& c : refused) {
    const auto r = b.Do(backend_.Url(c.url), &c.form, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_THAT(r.headers, Not(HasSubstr("Set-Cookie"))) << c.name;
  }
  EXPECT_THAT(b.Do(backend_.Url("/qa")).body, HasSubstr("name=\"token\"")) << "still logged out";

  const std::string headers = Login(b);
  EXPECT_THAT(headers, HasSubstr("Set-Cookie: __Host-rix_qa="));
  for (const char* attribute : {"; Secure", "; HttpOnly", "; SameSite=Strict", "; Path=/"})
    EXPECT_THAT(headers, HasSubstr(attribute));
  const auto page = b.Do(backend_.Url("/qa"));
  EXPECT_THAT(page.body, HasSubstr("id=\"types-table\""));
  // A missing tag gives an empty string, so the size check stops the test before later requests
  // use a useless token.
  const std::string csrf = Between(page.body, "name=\"qa-csrf\" content=\"", "\"");
  ASSERT_EQ(csrf.size(), 64u);

  // The live data needs the session and the page's CSRF token; a logout needs the token too.
  EXPECT_EQ(b.Do(backend_.Url("/qa/data")).status, 401);
  EXPECT_EQ(b.Do(backend_.Url("/qa/data"), nullptr, {"X-QA-CSRF: " + std::string(64, '0')}).status,
            401);
  const auto data = b.Do(backend_.Url("/qa/data"), nullptr, {"X-QA-CSRF: " + csrf});
  EXPECT_EQ(data.status, 200);
  // With exceptions off, malformed JSON gives a discarded value that contains nothing, so the
  // check fails instead of throwing.
  EXPECT_TRUE(json::parse(data.body, nullptr, false).contains("event_types"));
  // The right CSRF token without the session cookie is not enough.
  Browser stranger(backend_.CaFile());
  EXPECT_EQ(stranger.Do(backend_.Url("/qa/data"), nullptr, {"X-QA-CSRF: " + csrf}).status, 401);

  const std::string noToken = "csrf=";
  EXPECT_EQ(b.Do(backend_.Url("/qa/logout"), &noToken).status, 403);
  const std::string logout = "csrf=" + csrf;
  EXPECT_EQ(b.Do(backend_.Url("/qa/logout"), &logout).status, 303);
  // The same token worked before the logout, so this shows that the session has ended. It has to
  // come last.
  EXPECT_EQ(b.Do(backend_.Url("/qa/data"), nullptr, {"X-QA-CSRF: " + csrf}).status, 401);
}

TEST_F(BackendQaPageTest, ReceivedTextIsShownEscapedAndCounted) {
  const std::string evil = "<script>alert(1)</script>";
  // The same event id twice: one event, two arrivals and one entry among the duplicates.
  PostRaw("/analytics/v3", AnalyticsEventBody("e-1", "level_event"));
  PostRaw("/analytics/v3", AnalyticsEventBody("e-1", "level_event"));
  json tagged = AnalyticsEventBody("e-2", evil);
  // The leading quote and bracket would end an attribute and its tag if put into the page raw.
  tagged["user_properties"] = {{"session_id", "\"><img src=x onerror=alert(2)>"}};
  PostRaw("/analytics/v3", tagged);
  // A body that does not open is shown as it came.
  client_.Post(backend_.Url("/config/v1"), "</pre><b>not sealed</b>");

  Browser b(backend_.CaFile());
  Login(b);
  const std::string page = b.Do(backend_.Url("/qa")).body;
  EXPECT_THAT(page, Not(HasSubstr("<script>alert")));
  EXPECT_THAT(page, Not(HasSubstr("<img src=x")));
  EXPECT_THAT(page, Not(HasSubstr("</pre><b>")));
  // The escaped forms must be present too, or a page that simply dropped the text would pass the
  // checks above.
  EXPECT_THAT(page, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(page, HasSubstr("&lt;/pre&gt;&lt;b&gt;not sealed"));

  const json d = backend::QaSnapshot(backend_->Records(), "", 0, json::array());
  EXPECT_EQ(d["run_id"], backend_->RunId());
  ASSERT_EQ(d["duplicates"].size(), 1u);
  EXPECT_EQ(d["duplicates"][0]["event_id"], "e-1");
  EXPECT_EQ(d["duplicates"][0]["count"], 2);
  json types = json::object();
  // Keyed by type, so the checks do not depend on the order of the list.
  for (const auto& t : d["event_types"]) types[t["type"].get<std::string>()] = t;
  EXPECT_EQ(types["level_event"]["events"], 1);
  EXPECT_EQ(types["level_event"]["arrivals"], 2);
  // The snapshot keeps the type as received; escaping belongs to the page.
  EXPECT_EQ(types[evil]["events"], 1);
  // The request list holds the opened body pretty-printed.
  EXPECT_THAT(d["requests"][0]["body"].get<std::string>(), HasSubstr("\n  \"event_id\": \"e-1\""));
}

}  // namespace
}  // namespace integration
