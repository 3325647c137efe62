#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>

#include "http_client_fixture.h"
#include "support/fault_origin.h"
#include "support/nginx.h"
#include "support/socket.h"

namespace kovo::test {
namespace {

using testing::HasSubstr;
using testing::Not;

class Environment {
 public:
  Environment(const char* name, const std::string& value) : _name(name) {
    setenv(name, value.c_str(), 1);
  }
  ~Environment() { unsetenv(_name); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  const char* const _name;
};

TEST_F(HttpClientTest, ChecksCertificatesUnlessToldNotTo) {
  const Nginx nginx;
  const Resource resource(6, 5 * 1024 * 1024 + 11);
  nginx.add("file", resource);
  HttpRequestMessage careless = request("GET", nginx.tlsUrl("/file"));
  careless.validateCertificateChain = false;
  EXPECT_TRUE(fetch(careless).body == resource.all());
  // A connection made without a check, and its TLS session, do not serve those who want one.
  const Fetched checked = get(nginx.tlsUrl("/file"));
  EXPECT_EQ(checked.failure, HttpFailure::kPlatformFailure);
  EXPECT_THAT(checked.text, HasSubstr("certificate"));
  EXPECT_TRUE(fetch(careless).body == resource.all());
  EXPECT_EQ(nginx.connectionCount(), 1u);

  HttpClient::release();  // the trusted certificates are read anew
  const Environment trust("SSL_CERT_FILE", nginx.authorityFile());
  HttpClient::retain();
  EXPECT_TRUE(get(nginx.tlsUrl("/file")).body == resource.all());
  std::string url = nginx.tlsUrl("/file");
  url.replace(url.find("127.0.0.1"), 9, "127.0.0.2");
  EXPECT_EQ(get(url).failure, HttpFailure::kPlatformFailure);
}

TEST_F(HttpClientTest, SpeaksHttp2WhereItIsOffered) {
  const Nginx nginx;
  const Resource resource(7, 6 * 1024 * 1024 + 5);
  nginx.add("file", resource);
  for (const auto& [count, block] : std::vector<std::pair<std::size_t, std::size_t>>{
           {32768, 1048576}, {1000, 1003}, {7001, 300007}, {4000000, 4000000}}) {
    HttpRequestMessage message = request("GET", nginx.http2Url("/file"));
    message.validateCertificateChain = false;
    const Fetched fetched = fetch(message, nullptr, count, block);
    EXPECT_EQ(fetched.head.version, "Http20");
    EXPECT_EQ(fetched.head.reason, "");
    EXPECT_TRUE(fetched.body == resource.all()) << count << "/" << block << fetched.text;
  }
  const std::string bytes = resource.all();
  StringBody body(bytes);
  HttpRequestMessage upload = request("PUT", nginx.http2Url("/dav/up"));
  upload.validateCertificateChain = false;
  upload.body = &body;
  EXPECT_EQ(fetch(upload).head.status, 201u);
  EXPECT_EQ(nginx.connectionCount(), 1u);
}

TEST_F(HttpClientTest, GoesThroughTheProxyOfTheEnvironmentAndAnswersIt) {
  bool wantsDigest = false;
  FaultOrigin proxy([&](const OriginRequest& asked, Responder& to) {
    const std::string given = asked.header("Proxy-Authorization").value_or("");
    if (asked.verb == "CONNECT" || given.rfind(wantsDigest ? "Digest " : "Basic ", 0) != 0) {
      to.respond(
          407,
          {{"Proxy-Authenticate",
            wantsDigest ? "Digest realm=\"r\", nonce=\"n\", qop=\"auth\"" : "Basic realm=\"r\""}},
          "who are you");
    } else {
      to.respond(200, {}, "proxied");
    }
  });
  FaultOrigin origin([](const OriginRequest&, Responder& to) { to.respond(200, {}, "direct"); });
  const std::string address = proxy.url("");
  const Environment plain("http_proxy", address);
  const Environment secure("https_proxy", address);
  const std::string url = "http://far.example.test/x?query=secret";

  EXPECT_EQ(get(url).head.status, 407u);
  HttpRequestMessage known = request("POST", url);
  known.proxyUsername = "user";
  known.proxyPassword = "pass";
  const auto fetchAsKnown = [&known] {
    StringBody body(std::string(100000, 'b'));
    known.body = &body;
    return fetch(known);
  };
  EXPECT_EQ(fetchAsKnown().body, "proxied");
  EXPECT_EQ(proxy.requests().back().target, url);
  EXPECT_EQ(proxy.requests().back().header("Proxy-Authorization"), "Basic dXNlcjpwYXNz");
  // Who did not say so is not let through on the other's connection.
  EXPECT_EQ(get(url).head.status, 407u);

  wantsDigest = true;
  EXPECT_EQ(fetchAsKnown().body, "proxied");
  EXPECT_EQ(proxy.requests().back().header("Content-Length"), "100000");
  EXPECT_THAT(*proxy.requests().back().header("Proxy-Authorization"),
              HasSubstr("username=\"user\""));
  EXPECT_EQ(fetchAsKnown().body, "proxied");
  EXPECT_EQ(proxy.requests().back().header("Content-Length"), "100000");

  const Fetched tunnel = get("https://far.example.test/x?query=secret");
  EXPECT_EQ(tunnel.failure, HttpFailure::kPlatformFailure);
  EXPECT_THAT(tunnel.text, HasSubstr("407"));
  EXPECT_THAT(tunnel.text, Not(HasSubstr("secret")));

  const Environment exception("no_proxy", "127.0.0.1");
  EXPECT_EQ(get(origin.url()).body, "direct");
}

TEST_F(HttpClientTest, SocketsAreNotInheritedByOtherPrograms) {
  FaultOrigin origin([](const OriginRequest&, Responder& to) { to.respond(200, {}, "x"); });
  ASSERT_EQ(get(origin.url()).body, "x");
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int descriptor = std::stoi(entry.path().filename());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == origin.port()) {
      EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0);
      ++found;
    }
  }
  EXPECT_EQ(found, 1) << "the kept connection";
}

TEST_F(HttpClientTest, FailuresTellNoPasswordOfTheProxy) {
  const std::string unreachable = "http://user:hidden@127.0.0.1:" + std::to_string(freePort());
  const Environment plain("http_proxy", unreachable);
  HttpRequestMessage message = request("GET", "http://me:hidden@far.example.test/?sig=hidden");
  message.proxyUsername = "user";
  message.proxyPassword = "hidden";
  const Fetched fetched = fetch(message);
  EXPECT_EQ(fetched.failure, HttpFailure::kPlatformFailure);
  EXPECT_THAT(fetched.text, HasSubstr("far.example.test"));
  EXPECT_THAT(fetched.text, Not(HasSubstr("hidden")));
}

}  // namespace
}  // namespace kovo::test
