// Where a server's Location leads, and what goes along.
#include <strings.h>

#include <stdexcept>

#include "fuzz/fuzz_target.h"
#include "http/kovo_http_utils.h"
#include "platform/linux/curl_url.h"
#include "platform/linux/http_hop.h"
#include "platform/url.h"

namespace kovo::test {
namespace {

constexpr const char* kStarts[] = {
    "https://host.test/path?query",
    "http://host.test:8080/a/b/c",
    "https://user:PlantedSecret@host.test/path",
    "http://[::1]:8080/",
};
constexpr std::uint32_t kStatuses[] = {301, 302, 303, 307, 308};
constexpr const char* kVerbs[] = {"GET", "POST", "PUT", "HEAD"};

const HeaderList kHeaders = {
    {"Authorization", kSecret}, {"Cookie", kSecret},   {"x-amz-security-token", kSecret},
    {"X-Api-Key", kSecret},     {"Host", "host.test"}, {"Content-Type", "text/plain"},
    {"Range", "bytes=0-9"}};

bool hasSecret(const HttpHop& hop) {
  for (const auto& [name, value] : hop.headers()) {
    if (value == kSecret || ::strcasecmp(name.c_str(), "Host") == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

// A letter that chooses the request, and the Locations of one redirect after the other.
KOVO_FUZZ_TARGET(redirect) {
  const std::uint8_t choice = input.byte();
  HttpRequestMessage message;
  message.url = kStarts[choice % 4];
  message.verb = kVerbs[choice / 4 % 4];
  message.headers = kHeaders;
  const std::uint32_t status = kStatuses[choice / 16 % 5];
  HttpHop hop(message);
  const std::string start = hop.origin();
  bool hasLeft = false;
  for (int redirects = 0; redirects < 3 && !input.isEmpty(); ++redirects) {
    const std::string location = input.line();
    if (contains(location, kSecret)) {
      return;
    }
    try {
      hop.redirect(status, location);
    } catch (const HttpFailure& failure) {
      require(!contains(failure.what(), kSecret), "a refusal repeats no secret");
      return;
    }
    hasLeft = hasLeft || hop.origin() != start;
    const std::string& url = hop.url();
    CurlUrl parsed;
    require(parsed.set(url), "what is requested is a URL");
    require(parsed.scheme() == "http" || parsed.scheme() == "https", "only HTTP is followed");
    require(parsed.origin() == hop.origin() && parsed.host() == hop.host(),
            "what is judged is what is requested");
    require(url.find_first_of(" \r\n#") == std::string::npos, "the URL fits a request line");
    require(hop.origin().find('@') == std::string::npos, "an origin holds no user");
    if (hasLeft) {
      require(!hasSecret(hop), "credentials stay with their origin");
      require(!contains(url, kSecret), "user information stays with its origin");
    }
    try {
      require(KovoHttpUtils::equalsIgnoreCase(splitUrl(url).host, parsed.host()),
              "both parsers see the same host");
    } catch (const std::invalid_argument&) {
      // Stricter than what a server may send.
    }
  }
}

}  // namespace kovo::test
