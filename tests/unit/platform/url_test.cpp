#include "platform/url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace kovo {
namespace {

TEST(UrlTest, SplitsIntoPartsWithoutTouchingTheirSpelling) {
  const UrlParts parts =
      splitUrl("HTTPS://user:pa%40ss@Example.com:8443/a/../b%2fc%7E/x;y?q=1%20+2&r=/?#frag?");
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_THAT(parts.host, testing::StrCaseEq("example.com"));
  EXPECT_EQ(parts.port, 8443U);
  EXPECT_EQ(parts.path, "/a/../b%2fc%7E/x;y");
  EXPECT_EQ(parts.query, "?q=1%20+2&r=/?");
}

TEST(UrlTest, FillsInWhatTheUrlLeavesOut) {
  const struct {
    const char* url;
    const char* host;
    std::uint32_t port;
    const char* path;
    const char* query;
  } cases[] = {
      {"http://h", "h", 80, "/", ""},
      {"https://h/", "h", 443, "/", ""},
      {"http://h?q", "h", 80, "/", "?q"},
      {"http://h/p?", "h", 80, "/p", ""},
      {"http://h#f?x", "h", 80, "/", ""},
      {"http://h/p#f?x", "h", 80, "/p", ""},
      {"http://[::1]:9/p", "[::1]", 9, "/p", ""},
      {"http://127.0.0.1:65535/", "127.0.0.1", 65535, "/", ""},
      {"foo+bar://h/p", "h", 0, "/p", ""},
      {"http://h//a//b", "h", 80, "//a//b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const UrlParts parts = splitUrl(c.url);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.path, c.path);
    EXPECT_EQ(parts.query, c.query);
  }
}

TEST(UrlTest, MalformedUrlsAreRejectedWithoutTellingTheirSecrets) {
  for (const std::string url : {"",
                                "h",
                                "h/p",
                                "/p",
                                "//h/p",
                                "http:",
                                "http:/h/p",
                                "http:h",
                                "http://",
                                "http:///p",
                                "http://?q",
                                "http://user:secret@/p",
                                "http://user:secret@:80/p",
                                "://h/p",
                                "1http://h/",
                                "ht tp://h/",
                                "http://h:port/",
                                "http://h:65536/",
                                "http://h:99999999999999999999/",
                                "http://h:-1/",
                                "http://h:0/",
                                "http://user:secret@h o/p",
                                "http://h/a b",
                                "http://user:secret@[::1/p",
                                "http://[::zz]/",
                                "http://h\r\nHost: x/",
                                "http://h%7f/",
                                "http://h%2541/",
                                "http://%33/",
                                "http://h\\@x/"}) {
    SCOPED_TRACE(url);
    try {
      const UrlParts parts = splitUrl(url);
      ADD_FAILURE() << "accepted with host " << parts.host;
    } catch (const std::invalid_argument& fault) {
      EXPECT_THAT(fault.what(), testing::StartsWith("Malformed URL: "));
      EXPECT_THAT(fault.what(), Not(testing::HasSubstr("secret")));
    }
  }
  EXPECT_THROW(splitUrl(std::string("http://h/\0x", 11)), std::invalid_argument);
}

}  // namespace
}  // namespace kovo
