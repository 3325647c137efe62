#include <gmock/gmock.h>

#include "request_fixture.h"
#include "support/serve_resource.h"

namespace kovo {
namespace {

using test::response;
using testing::Contains;
using testing::Each;
using testing::HasSubstr;
using testing::Not;
using Writes = std::vector<std::pair<std::uint64_t, std::size_t>>;

class ResponseHandlingTest : public RequestTest {
 protected:
  void answerTimes(int times, std::uint32_t status) {
    for (int i = 0; i < times; ++i) {
      answer(response(status, {{"Content-Length", "4"}}, "body"));
    }
  }
  std::string errorMessage() {
    return _transfer.offeredHttpError ? _transfer.offeredHttpError->message : std::string();
  }
  /* Runs a request that must fail with this code and text. */
  void expectFailure(Request& request, kovo_error code, const std::string& text) {
    request.run();
    EXPECT_FALSE(request.isComplete());
    EXPECT_EQ(request.getErrorCode(), code);
    ASSERT_TRUE(_transfer.error);
    EXPECT_EQ(_transfer.error->code, code);
    EXPECT_EQ(_transfer.error->message, text);
    EXPECT_EQ(_client->progress, 0u);
    forgetError();
  }
};

TEST_F(ResponseHandlingTest, BodyArrivesInBlocks) {
  const std::string body = test::Resource(1, 3 << 20).all();
  answerPartial(0, body.size() - 1, body);
  _http.responses.back().maxRead = 30000;
  _transfer.keepBlocks = true;
  auto request = makeRanged(OP_DOWNLOAD_FILE_RANGE, 0, 3 << 20);
  request->run();
  EXPECT_TRUE(request->isComplete());
  EXPECT_FALSE(request->deliveredWholeResource());
  EXPECT_EQ(request->getHttpStatus(), 206u);
  EXPECT_EQ(request->getDeliveredLength(), body.size());
  EXPECT_EQ(_transfer.blockWrites, (Writes{{0, 1 << 20}, {1 << 20, 1 << 20}, {2 << 20, 1 << 20}}));
  EXPECT_TRUE(_transfer.file == body);
  EXPECT_EQ(_transfer.completedRanges.size(), 1u);
  EXPECT_EQ(_client->progress, body.size());
  EXPECT_EQ(_transfer.stats.downloaded, body.size());
  EXPECT_EQ(_http.largestRead, 32768u);
  EXPECT_EQ(_transfer.statusLines, std::vector<std::uint32_t>{206});
  EXPECT_EQ(_transfer.responseHeaders.back().first, "Content-Length");
}

TEST_F(ResponseHandlingTest, ThrottledReadsAreSmall) {
  _transfer.downloadTargetSpeed = 16000;
  answer(response(200, {{"A", "b"}}, std::string(5000, 'x')));
  make(KOVO_HTTP_GET, OP_DOWNLOAD)->run();
  EXPECT_EQ(_http.largestRead, 1000u);
  EXPECT_EQ(_http.largestRoom, 1000u);
  _transfer.downloadTargetSpeed = 3;
  answer(response(200, {{"A", "b"}}, "abc"));
  auto request = make(KOVO_HTTP_GET, OP_DOWNLOAD);
  request->run();
  EXPECT_EQ(request->getDeliveredLength(), 3u);
}

TEST_F(ResponseHandlingTest, PartialAnswersThatDoNotFitFail) {
  _transfer.range = KovoRange(100, 0);
  const std::string suffix = " received for requested range: bytes=100-199";
  answerPartial(0, 99, std::string(100, 'x'));
  expectFailure(*makeRanged(OP_DOWNLOAD_RANGE, 100, 100), KOVO_ERROR_OPERATION_ERROR,
                "Invalid content-range header: bytes 0-99/100000000" + suffix);
  answer(response(206, {{"A", "b"}}, std::string(100, 'x')));
  expectFailure(*makeRanged(OP_DOWNLOAD_RANGE, 100, 100), KOVO_ERROR_OPERATION_ERROR,
                "Invalid content-range header: " + suffix);
  answer(response(206, {{"Content-Type", "Multipart/ByteRanges; boundary=x"},
                        {"Content-Range", "bytes 100-199/200"}}));
  expectFailure(*makeRanged(OP_DOWNLOAD_RANGE, 100, 0), KOVO_ERROR_OPERATION_ERROR,
                "Invalid content-range header:  received for requested range: bytes=100-");
  answer(response(206, {{"Content-Range", "bytes 100-199/18446744073709551615"}}));
  expectFailure(*makeRanged(OP_DOWNLOAD_RANGE, 100, 100), KOVO_ERROR_OPERATION_ERROR,
                "Invalid content-range header: bytes 100-199/18446744073709551615" + suffix);
  answer(response(200, {{"Content-Length", "lots"}}, "x"));
  expectFailure(*make(KOVO_HTTP_GET, OP_DOWNLOAD), KOVO_ERROR_OPERATION_ERROR,
                "Invalid content-length header: lots");
  EXPECT_TRUE(_client->deliveries.empty());
}

TEST_F(ResponseHandlingTest, BodyMustMatchItsContentRange) {
  answerPartial(0, 99, std::string(60, 'x'));
  expectFailure(*makeRanged(OP_DOWNLOAD_FILE_RANGE, 0, 100), KOVO_ERROR_NOT_ENOUGH_DATA,
                "Response body incomplete: 60 bytes received from 100 expected for requested range "
                "bytes=0-99");
  EXPECT_EQ(_transfer.discardedRanges.size(), 1u);
  EXPECT_TRUE(_transfer.completedRanges.empty());
  answerPartial(0, 99, std::string(101, 'x'));
  expectFailure(*makeRanged(OP_DOWNLOAD_FILE_RANGE, 0, 100), KOVO_ERROR_TOO_MUCH_DATA,
                "Response body too long: more than 100 bytes received for requested range "
                "bytes=0-99");
}

TEST_F(ResponseHandlingTest, AnswersThatAreNotForALaterRangeAreIgnored) {
  const char* whole =
      "Ignoring full resource transfer for out of range request. Transfer Range 0:1000 Request "
      "Range 100:100";
  std::size_t lines = 0;
  for (const std::uint32_t status : {200u, 204u, 304u, 416u}) {
    _transfer.range = KovoRange(0, 1000);
    answer(response(status, {{"A", "b"}}, "whole"));
    auto request = makeRanged(OP_DOWNLOAD_RANGE, 100, 100, 1);
    request->run();
    EXPECT_FALSE(request->isComplete());
    EXPECT_EQ(request->getDeliveredLength(), 0u);
    EXPECT_EQ(_log.messages().size(), ++lines);
    EXPECT_EQ(_log.messages().back(),
              status == 416 ? "Ignoring HTTP_RANGE_NOT_SATISFIABLE status. Transfer Range "
                              "0:1000 Request Range 100:100"
                            : whole);
  }
  answer(response(200, {}, "nothing tells what this is"));
  auto headerless = make(KOVO_HTTP_GET, OP_DOWNLOAD);
  headerless->run();
  EXPECT_FALSE(headerless->isComplete());
  EXPECT_TRUE(_client->deliveries.empty());
  EXPECT_FALSE(_transfer.error);
}

TEST_F(ResponseHandlingTest, GzipIsInflatedWithoutTheEncodedBodysHeaders) {
  const std::string text(100000, 'z');
  const std::string body = test::gzip(text);
  const HeaderList headers{{"Content-Encoding", "GZIP"},
                           {"etag", "\"x\""},
                           {"Content-Length", std::to_string(body.size())}};

  for (const bool wanted : {true, false}) {
    _transfer.gzipWanted = wanted;
    _client->received.clear();
    answer(response(200, headers, body));
    auto request = make(KOVO_HTTP_GET, OP_SEND_REQUEST);
    request->run();
    EXPECT_TRUE(request->isComplete());
    EXPECT_TRUE(_client->received == (wanted ? text : body));
    EXPECT_EQ(_transfer.responseHeaders.size(), wanted ? 0u : 3u);
  }
}

TEST_F(ResponseHandlingTest, FailuresBelowHttp) {
  auto refused = response(200);
  refused.sendFailure.emplace(HttpFailure::kPlatformFailure, "connection refused by host");
  answer(std::move(refused));
  expectFailure(*make(KOVO_HTTP_GET, OP_DOWNLOAD), 112007, "Error: connection refused by host");

  auto stalled = response(200, {{"Content-Length", "100"}}, std::string(50, 'x'));
  stalled.readFailure.emplace(KOVO_ERROR_TIMEOUT, "stalled");
  answer(std::move(stalled));
  auto request = make(KOVO_HTTP_GET, OP_DOWNLOAD_FILE, _path);
  expectFailure(*request, KOVO_ERROR_TIMEOUT, "Error: stalled");
  EXPECT_TRUE(request->isTimedOut());
}

TEST_F(ResponseHandlingTest, OnlyTheFirstErrorCounts) {
  _url = "http://user:secret@host/path?key=secret";
  setLogLevel(KOVO_LOG_INFO);
  auto broken = response(500, {{"Content-Length", "100"}}, "half");
  broken.readFailure.emplace(HttpFailure::kPlatformFailure, "cut short");
  answer(std::move(broken));
  auto request = make(KOVO_HTTP_GET, OP_DOWNLOAD);
  request->run();
  setLogLevel(KOVO_LOG_WARN);
  ASSERT_TRUE(_transfer.error);
  EXPECT_EQ(_transfer.error->code, KOVO_ERROR_CHUNK_RETRY_FAILED);
  EXPECT_THAT(_log.messages(),
              Contains(HasSubstr("KovoRequest (GET to http://host/path) Secondary Error: 112007 "
                                 "Error: cut short")));
  EXPECT_THAT(_log.messages(), Each(Not(HasSubstr("secret"))));
}

TEST_F(ResponseHandlingTest, RefusedProxyCredentialsAreTriedThreeTimes) {
  answerTimes(1, 407);
  make(KOVO_HTTP_GET, OP_DOWNLOAD)->run();
  EXPECT_EQ(_http.sent.size(), 1u);
  EXPECT_EQ(errorMessage(), "407 Reason. Initial Request Failed (No Retry Attempted)");

  forgetError();
  _transfer.proxyCredentials = {"user", "secret"};
  answerTimes(3, 407);
  auto request = make(KOVO_HTTP_GET, OP_DOWNLOAD);
  request->run();
  EXPECT_EQ(_http.sent.size(), 4u);
  EXPECT_EQ(errorMessage(), "407 Reason. Retry Limit Exceeded");
  EXPECT_EQ(_transfer.statusLines, (std::vector<std::uint32_t>{407, 407}));
  EXPECT_EQ(request->getErrorCode(), KOVO_ERROR_CHUNK_RETRY_FAILED);

  forgetError();
  answerTimes(1, 407);
  answerTimes(1, 200);
  auto accepted = make(KOVO_HTTP_GET, OP_DOWNLOAD);
  accepted->run();
  EXPECT_TRUE(accepted->isComplete());
  EXPECT_EQ(_client->received, "body");
}

TEST_F(ResponseHandlingTest, ACutErrorBodyOfASingleRequestIsAnError) {
  _transfer.chunkingAllowed = false;
  auto broken = response(404, {{"Content-Length", "100"}}, "half");
  broken.readFailure.emplace(HttpFailure::kPlatformFailure, "cut short");
  answer(std::move(broken));
  make(KOVO_HTTP_GET, OP_SEND_REQUEST)->run();
  ASSERT_TRUE(_transfer.error);
  EXPECT_EQ(_transfer.error->message, "Error: cut short");
}

TEST_F(ResponseHandlingTest, StatusesOutsideHttpAreErrors) {
  answerTimes(1, 999);
  make(KOVO_HTTP_GET, OP_DOWNLOAD)->run();
  ASSERT_TRUE(_transfer.error);
  EXPECT_EQ(_transfer.error->message, "Unexpected HTTP status: 999");
}

}  // namespace
}  // namespace kovo
