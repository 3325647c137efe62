#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "integration/small_chunks.h"
#include "support/nginx.h"
#include "support/proxy.h"
#include "support/serve_resource.h"
#include "support/wait_until.h"

namespace kovo::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const Resource kResource(31, 6 * kChunk + 5);
const Resource kLong(36, 33 * kChunk);

/** Sets variables of the environment and puts them back; engines live inside its scope. */
class Environment {
 public:
  explicit Environment(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      _old.emplace_back(name, old == nullptr ? std::nullopt : std::optional<std::string>(old));
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : _old) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> _old;
};

void expectWhole(TestEngine& engine, const TransferRecord& record, const std::string& path) {
  ASSERT_TRUE(engine.wait(record));
  EXPECT_EQ(record.events().completions, 1u) << record.events().errorText;
  EXPECT_EQ(kResource.differenceTo(path), "");
}

std::string localhost(const FaultOrigin& origin, const std::string& path) {
  return "http://localhost:" + std::to_string(origin.port()) + path;
}

TEST(Requests, CarryTheClientsHeadersAndParametersAndTheDefaults) {
  FaultOrigin origin(serveResource(kResource));
  TestEngine engine(smallChunksUncached());
  TransferHooks hooks;
  hooks.requestHeaders = {{"X-Client", "one"}, {"X-Other", "two words"}};
  hooks.chunkHeaders = {{"X-Chunk", "yes"}};
  hooks.parameters = {{"a", "1"}, {"b", "x y&z"}, {"empty", ""}};
  const TransferRecord& record =
      engine.download(origin.url("/f?q=0"), engine.file("out"), hooks, KOVO_CHUNKING_ALWAYS);
  expectWhole(engine, record, engine.file("out"));
  const std::vector<OriginRequest> requests = origin.requests();
  ASSERT_EQ(requests.size(), 7u);
  std::set<uint64_t> starts;
  for (const OriginRequest& request : requests) {
    EXPECT_EQ(request.target, "/f?q=0&a=1&b=x%20y%26z");
    EXPECT_EQ(request.header("X-Client"), "one");
    EXPECT_EQ(request.header("X-Other"), "two words");
    EXPECT_EQ(request.header("X-Chunk"), "yes");
    EXPECT_EQ(request.header("User-Agent"), "KOVO/1.3.0.000");
    EXPECT_EQ(request.header("Accept-Encoding"), "*");
    EXPECT_EQ(request.header("Expect"), std::nullopt);
    starts.insert(request.rangeStart());
  }
  EXPECT_EQ(starts.size(), 7u) << "each chunk is asked for once";
  const TransferEvents events = record.events();
  EXPECT_EQ(events.requestHeaderCalls, 1u);
  EXPECT_EQ(events.parameterCalls, 1u);
  EXPECT_EQ(events.timeoutCalls, 1u);
  EXPECT_EQ(events.headerCalls, 1u);
  EXPECT_EQ(events.chunkHeaderCalls.size(), 7u);
  for (const TransferEvents::Chunk& call : events.chunkHeaderCalls) {
    EXPECT_EQ(call.type, static_cast<uint32_t>(KOVO_CHUNK_TYPE_CHUNK));
    EXPECT_EQ(call.text, origin.url("/f?q=0"));
  }

  TransferHooks agent;
  agent.requestHeaders = {{"User-Agent", "mine"}};
  ASSERT_TRUE(engine.wait(engine.sendRequest(KOVO_HTTP_GET, origin.url(), agent)));
  EXPECT_EQ(origin.requests().back().header("User-Agent"), "mine");
}

TEST(Requests, EveryVerbWithItsBody) {
  FaultOrigin origin([](const OriginRequest& request, Responder& to) {
    to.respond(request.verb == "DELETE" ? 204 : 200, {{"X-Verb", request.verb}}, request.body);
  });
  TestEngine engine;
  const std::pair<kovo_http_verb, const char*> verbs[] = {
      {KOVO_HTTP_PUT, "PUT"},       {KOVO_HTTP_POST, "POST"}, {KOVO_HTTP_GET, "GET"},
      {KOVO_HTTP_DELETE, "DELETE"}, {KOVO_HTTP_HEAD, "HEAD"}, {KOVO_HTTP_OPTIONS, "OPTIONS"},
      {KOVO_HTTP_PATCH, "PATCH"}};
  const std::string body = Resource(32, 300'000).all();
  for (const auto& [verb, name] : verbs) {
    for (const std::string& sent : {std::string(), body}) {
      SCOPED_TRACE(::testing::Message() << name << ' ' << sent.size());
      TransferHooks hooks;
      hooks.requestBody = sent;
      const TransferRecord& record = engine.sendRequest(verb, origin.url(), hooks);
      ASSERT_TRUE(engine.wait(record));
      const bool carries =
          verb == KOVO_HTTP_PUT || verb == KOVO_HTTP_POST || verb == KOVO_HTTP_PATCH;
      const OriginRequest request = origin.requests().back();
      EXPECT_EQ(request.verb, name);
      EXPECT_EQ(record.events().completions, 1u) << record.events().errorText;
      EXPECT_EQ(record.events().status, verb == KOVO_HTTP_DELETE ? 204u : 200u);
      EXPECT_TRUE(record.events().wholeBody() == (carries ? sent : ""));
      if (carries) {
        EXPECT_EQ(request.header("Content-Length"), std::to_string(sent.size()));
      }
      EXPECT_EQ(request.header("Expect"), std::nullopt);
    }
  }
  const TransferRecord& unknown = engine.sendRequest(9, origin.url());
  EXPECT_EQ(unknown.startResult, KOVO_ERROR_NONE);
  ASSERT_TRUE(engine.wait(unknown));
  EXPECT_EQ(unknown.events().errorCode, KOVO_ERROR_OPERATION_ERROR);
  EXPECT_NE(unknown.events().errorText.find("Unrecognised httpVerb in WKovoRequest"),
            std::string::npos);
}

TEST(Requests, AFailingStatusReachesTheClientWithItsBody) {
  FaultOrigin origin([](const OriginRequest&, Responder& to) {
    to.respond(404, {{"X-Hint", "elsewhere"}}, "not here");
  });
  TestEngine engine;
  const TransferRecord& record = engine.sendRequest(KOVO_HTTP_GET, origin.url());
  ASSERT_TRUE(engine.wait(record));
  const TransferEvents events = record.events();
  EXPECT_EQ(events.status, 404u);
  EXPECT_EQ(events.reason, "Not Found");
  EXPECT_EQ(events.wholeBody(), "not here");
  EXPECT_EQ(events.completions, 1u) << events.errorText;
}

TEST(Redirects, AreFollowedUpToTen) {
  FaultOrigin origin([](const OriginRequest& request, Responder& to) {
    const int left = std::atoi(request.path.c_str() + 1);
    if (left == 0) {
      serveResource(kResource)(request, to);
    } else {
      to.respond(left % 2 == 0 ? 302 : 307, {{"Location", "/" + std::to_string(left - 1)}});
    }
  });
  TestEngine engine(smallChunksUncached());
  const std::string path = engine.file("out");
  expectWhole(engine, engine.download(origin.url("/10"), path), path);
  const TransferRecord& tooFar = engine.download(origin.url("/11"), engine.file("far"));
  ASSERT_TRUE(engine.wait(tooFar));
  EXPECT_EQ(tooFar.events().errors, 1u);
}

TEST(Redirects, CarryNoCredentialsToAnotherHost) {
  FaultOrigin target(serveResource(kResource));
  FaultOrigin origin([&target](const OriginRequest&, Responder& to) {
    to.respond(302, {{"Location", localhost(target, "/f")}});
  });
  TestEngine engine(smallChunksUncached());
  TransferHooks hooks;
  hooks.requestHeaders = {{"Authorization", "Bearer secret"}, {"Cookie", "id=secret"}};
  const std::string path = engine.file("out");
  expectWhole(engine, engine.download(origin.url(), path, hooks), path);
  EXPECT_EQ(origin.requests().at(0).header("Authorization"), "Bearer secret");
  for (const OriginRequest& request : target.requests()) {
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    EXPECT_EQ(request.header("Cookie"), std::nullopt);
  }
  const std::string withUser =
      "http://user:secret@127.0.0.1:" + std::to_string(origin.port()) + "/";
  ASSERT_TRUE(engine.wait(engine.downloadToMemory(withUser)));
  EXPECT_TRUE(origin.requests().back().header("Authorization").has_value());
  EXPECT_EQ(target.requests().back().header("Authorization"), std::nullopt);
}

std::set<int> descriptors() {
  std::set<int> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    open.insert(std::stoi(entry.path().filename()));
  }
  return open;
}

// libcurl wakes its own threads through pairs that only this process knows.
bool isLocalPair(int descriptor) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  return ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
         address.ss_family == AF_UNIX;
}

TEST(OtherUsersAndPrograms, GetNeitherTheEnginesFilesNorItsDescriptors) {
  const mode_t mask = ::umask(0);
  FaultOrigin origin(serveResource(kResource));
  const std::set<int> before = descriptors();
  TestEngine engine(smallChunks());
  const std::string path = engine.file("out._kstmp");
  expectWhole(engine, engine.download(origin.url("/f?sig=secret"), path), path);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(engine.dataHome())) {
    struct stat facts;
    ASSERT_EQ(::lstat(entry.path().c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 077, 0u) << entry.path();
    files += S_ISREG(facts.st_mode) ? 1 : 0;
  }
  EXPECT_GE(files, 6u) << "two databases with their logs and indices";
  for (const int descriptor : descriptors()) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0 && before.count(descriptor) == 0 && !isLocalPair(descriptor)) {
      EXPECT_NE(flags & FD_CLOEXEC, 0)
          << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor));
    }
  }
  ::umask(mask);
}

TEST(Proxies, AreTakenFromTheEnvironmentAndSkippedWhereAsked) {
  FaultOrigin origin(serveResource(kResource));
  const Proxy proxy;
  {
    const Environment environment({{"http_proxy", proxy.url()}, {"no_proxy", ""}});
    TestEngine engine(smallChunksUncached());
    const std::string path = engine.file("out");
    expectWhole(engine, engine.download(origin.url(), path), path);
    EXPECT_GE(proxy.requestCount(), 1u);
    EXPECT_TRUE(origin.requests().back().header("Via").has_value());
  }
  const size_t before = origin.requestCount();
  const Environment environment({{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}});
  TestEngine engine(smallChunksUncached());
  const std::string path = engine.file("out");
  expectWhole(engine, engine.download(origin.url(), path), path);
  const std::vector<OriginRequest> requests = origin.requests();
  for (size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("Via"), std::nullopt);
  }
}

TEST(Proxies, AskingForCredentialsGetThem) {
  FaultOrigin origin(serveResource(kResource));
  const Proxy proxy("user", "pass-word");
  const Environment environment({{"http_proxy", proxy.url()}, {"no_proxy", ""}});
  TestEngine engine(smallChunksUncached());
  const std::string path = engine.file("out");
  const TransferRecord& refused = engine.download(origin.url(), path);
  ASSERT_TRUE(engine.wait(refused));
  EXPECT_EQ(refused.events().errors, 1u);
  EXPECT_EQ(origin.requestCount(), 0u);

  EXPECT_EQ(kovoSetSystemProxyCredentials(engine.instance(), "user", "wrong"), KOVO_ERROR_NONE);
  const TransferRecord& wrong = engine.download(origin.url(), path);
  ASSERT_TRUE(engine.wait(wrong));
  EXPECT_EQ(wrong.events().errors, 1u);
  EXPECT_EQ(origin.requestCount(), 0u);

  EXPECT_EQ(kovoSetSystemProxyCredentials(engine.instance(), "user", "pass-word"), KOVO_ERROR_NONE);
  expectWhole(engine, engine.download(origin.url(), path), path);
  for (const OriginRequest& request : origin.requests()) {
    EXPECT_EQ(request.header("Proxy-Authorization"), std::nullopt);
  }
}

TEST(Proxies, TunnelTls) {
  const Nginx nginx;
  nginx.add("f", kResource);
  const Proxy proxy("user", "secret");
  const Environment environment({{"https_proxy", proxy.url()}, {"no_proxy", ""}});
  TestEngine engine(smallChunksUncached());
  EXPECT_EQ(kovoSetSystemProxyCredentials(engine.instance(), "user", "secret"), KOVO_ERROR_NONE);
  TransferHooks hooks;
  hooks.validateChain = 0;
  const std::string path = engine.file("out");
  expectWhole(engine, engine.download(nginx.http2Url("/f"), path, hooks), path);
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos);
}

/* The authority is not trusted here. A connection made without validation must not serve a
 * transfer that asks for it. */
TEST(Certificates, AreValidatedUnlessThePolicySaysOtherwise) {
  const Nginx nginx;
  nginx.add("f", kResource);
  TestEngine engine(smallChunksUncached());
  for (const std::string& url : {nginx.tlsUrl("/f"), nginx.http2Url("/f")}) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(url);
      TransferHooks relaxed;
      relaxed.validateChain = 0;
      const std::string path = engine.file("out");
      const TransferRecord& accepted = engine.download(url, path, relaxed);
      expectWhole(engine, accepted, path);
      EXPECT_EQ(accepted.events().policyCalls, 1u);
      EXPECT_EQ(accepted.events().policyUrl, url);

      const TransferRecord& strict = engine.download(url, engine.file("strict"));
      ASSERT_TRUE(engine.wait(strict));
      EXPECT_EQ(strict.events().errors, 1u);
      EXPECT_GE(strict.events().errorCode, 21u) << strict.events().errorText;
    }
  }
  const size_t accepted = nginx.accesses().size();
  EXPECT_EQ(accepted, 4 * 7u);
}

TEST(Timeouts, InactivityEndsInError29) {
  std::atomic<int> mode{0};
  FaultOrigin origin([&mode](const OriginRequest& request, Responder& to) {
    const uint64_t start = request.rangeStart();
    if (mode == 0 || start == 3 * kChunk) {
      if (mode == 1) {
        const std::string last = std::to_string(start + kChunk - 1);
        to.head(206, {{"ETag", "\"v1\""},
                      {"Content-Length", std::to_string(kChunk)},
                      {"Content-Range", "bytes " + std::to_string(start) + '-' + last + '/' +
                                            std::to_string(kResource.size())}});
        to.range(kResource, start, 10);
      }
      to.stall();
    }
    serveResource(kResource)(request, to);
  });
  const UniqueFd silent = listenOnLoopback();
  const std::string noHandshake = "https://127.0.0.1:" + std::to_string(localPort(silent)) + "/";
  TestEngine engine(smallChunksUncached());
  for (; mode < 3; ++mode) {
    SCOPED_TRACE(mode.load());
    TransferHooks hooks;
    hooks.timeoutSeconds = 1;
    const auto before = steady_clock::now();
    const TransferRecord& record =
        engine.download(mode == 2 ? noHandshake : origin.url(), engine.file("out"), hooks);
    ASSERT_TRUE(engine.wait(record));
    EXPECT_EQ(record.events().errorCode, KOVO_ERROR_TIMEOUT) << record.events().errorText;
    const auto took = steady_clock::now() - before;
    EXPECT_GE(took, milliseconds(900));
    EXPECT_LT(took, milliseconds(3000));
  }
}

TEST(Timeouts, SlowProgressIsNotInactivity) {
  const Resource resource(33, 30);
  FaultOrigin origin([&resource](const OriginRequest&, Responder& to) {
    to.head(200, {{"Content-Length", "30"}});
    for (uint64_t at = 0; at < 30; at += 5) {
      to.range(resource, at, 5);
      to.stallFor(milliseconds(400));
    }
  });
  TestEngine engine;
  TransferHooks hooks;
  hooks.timeoutSeconds = 1;
  const TransferRecord& record = engine.downloadToMemory(origin.url(), hooks);
  ASSERT_TRUE(engine.wait(record));
  EXPECT_EQ(record.events().completions, 1u) << record.events().errorText;
}

TEST(Connections, AreReusedBySmallRequests) {
  const Nginx nginx;
  const Resource small(34, 4096);
  nginx.add("small", small);
  TestEngineOptions options;
  options.hardware = 9; /* eight workers */
  options.config.maxActiveWorkProviders = 16;
  options.config.adaptiveStrategy = 0;
  TestEngine engine(options);
  constexpr size_t kRequests = 5000;
  std::atomic<size_t> wrong{0};
  std::vector<TransferRecord*> records;
  for (size_t i = 0; i < kRequests; ++i) {
    TransferHooks hooks;
    hooks.dropsBody = true;
    hooks.onBody = [&](uint64_t offset, std::string_view data) {
      if (!small.matches(offset, data)) ++wrong;
    };
    records.push_back(&engine.downloadToMemory(nginx.url("/small"), hooks, KOVO_CHUNKING_SERIAL));
  }
  for (const TransferRecord* record : records) {
    ASSERT_TRUE(engine.wait(*record, milliseconds(60000)));
    EXPECT_EQ(record->events().completions, 1u);
    EXPECT_EQ(record->events().bodyBytes, 4096u);
  }
  EXPECT_EQ(wrong, 0u);
  ASSERT_TRUE(waitUntil([&] { return nginx.accesses().size() == kRequests; }, milliseconds(5000)));
  EXPECT_LE(nginx.connectionCount(), 10u);
}

TEST(Connections, ChunksOfOneDownloadKeepTheirs) {
  const Nginx nginx;
  const Resource resource(35, 200 * kChunk);
  nginx.add("f", resource);
  TestEngine engine(smallChunksUncached());
  for (const bool tls : {false, true}) {
    const size_t before = nginx.connectionCount();
    TransferHooks hooks;
    hooks.validateChain = 0;
    const std::string path = engine.file("out");
    const TransferRecord& record =
        engine.download(tls ? nginx.tlsUrl("/f") : nginx.url("/f"), path, hooks);
    ASSERT_TRUE(engine.wait(record));
    EXPECT_EQ(resource.differenceTo(path), "");
    EXPECT_LE(nginx.connectionCount() - before, 9u);
  }
}

/* A kept-alive connection that the server closed meanwhile costs no error. */
TEST(Connections, ClosedWhileIdleAreReplaced) {
  NginxOptions options;
  options.serverDirectives = "    keepalive_requests 3;\n";
  const Nginx nginx(options);
  nginx.add("f", kResource);
  TestEngine engine(smallChunksUncached());
  for (int round = 0; round < 5; ++round) {
    const std::string path = engine.file("out");
    expectWhole(engine, engine.download(nginx.url("/f"), path), path);
  }
}

TEST(Connections, ChunksTravelAtTheSameTime) {
  /* No chunk after the first is answered before eight of them have been asked for. */
  Gate gate;
  std::atomic<int> waiting{0};
  FaultOrigin origin([&](const OriginRequest& request, Responder& to) {
    if (request.rangeStart() != 0) {
      if (++waiting == 8) gate.open();
      to.stallUntil(gate);
    }
    serveResource(kLong)(request, to);
  });
  TestEngine engine(smallChunksUncached());
  TransferHooks hooks;
  hooks.timeoutSeconds = 10;
  const std::string path = engine.file("out");
  const TransferRecord& record = engine.download(origin.url(), path, hooks);
  ASSERT_TRUE(engine.wait(record));
  EXPECT_EQ(record.events().completions, 1u) << record.events().errorText;
  EXPECT_EQ(kLong.differenceTo(path), "");
}

TEST(Throttle, HoldsTheRate) {
  const Resource resource(37, 16 * 1024 * 1024);
  /* Slow enough that the first evaluation, after 100 ms, does not come when all is over. */
  FaultOriginOptions paced;
  paced.connectionRate = 2 * 1024 * 1024;
  FaultOrigin origin(serveResource(resource), paced);
  TestEngine engine(smallChunksUncached());
  EXPECT_EQ(kovoSetTargetDataRates(engine.instance(), 0, 4 * 1024), KOVO_ERROR_NONE);
  const auto before = steady_clock::now();
  const std::string path = engine.file("out");
  const TransferRecord& record = engine.download(origin.url(), path);
  ASSERT_TRUE(engine.wait(record));
  const auto took = steady_clock::now() - before;
  EXPECT_EQ(resource.differenceTo(path), "");
  /* 4 s at 4 MiB/s; what comes in the first 100 ms is not held up. */
  EXPECT_GE(took, milliseconds(1500));
  EXPECT_LT(took, milliseconds(12000));
}

}  // namespace
}  // namespace kovo::test
