#include <zlib.h>

#include "request_fixture.h"

namespace kovo {
namespace {

using test::response;
using Writes = std::vector<std::pair<std::uint64_t, std::size_t>>;

class ResponseHandlingTest : public RequestTest {
 protected:
  /* Runs a request that must fail with this code and text. */
  void expectFailure(Request& request, kovo_error code, const std::string& text) {
    request.run();
    EXPECT_FALSE(request.isComplete());
    EXPECT_EQ(request.getErrorCode(), code);
    ASSERT_TRUE(_transfer.error);
    EXPECT_EQ(_transfer.error->code, code);
    EXPECT_EQ(_transfer.error->message, text);
    EXPECT_EQ(_client->progress, 0u);
    _transfer.error.reset();
    _transfer.cancelled = false;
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

TEST_F(ResponseHandlingTest, ShorterRangeIsCompleteAsFarAsItGoes) {
  answerPartial(100, 149, std::string(50, 'x'));
  _transfer.range = KovoRange(0, 1000);
  auto request = makeRanged(OP_DOWNLOAD_RANGE, 100, 100, 1);
  request->run();
  EXPECT_TRUE(request->isComplete());
  EXPECT_EQ(request->getDeliveredLength(), 50u);
  EXPECT_EQ(_client->deliveries[0].first, 100u);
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

TEST_F(ResponseHandlingTest, WholeResourceForTheFirstRangeGoesStraightThrough) {
  answer(response(200, {{"Content-Length", "5"}}, "whole"));
  auto request = makeRanged(OP_DOWNLOAD_FILE_RANGE, 0, 3);
  request->run();
  EXPECT_TRUE(request->isComplete());
  EXPECT_TRUE(request->deliveredWholeResource());
  EXPECT_EQ(_transfer.directWrites, (Writes{{0, 5}}));
  EXPECT_TRUE(_transfer.blockWrites.empty());
  EXPECT_EQ(_transfer.file, "whole");
}

TEST_F(ResponseHandlingTest, AnswersThatAreNotForALaterRangeAreIgnored) {
  const char* whole =
      "Ignoring full resource transfer for out of range request. Transfer Range 0:1000 Request "
      "Range 100:100\n";
  for (const std::uint32_t status : {200u, 204u, 304u, 416u}) {
    _transfer.range = KovoRange(0, 1000);
    _log.clear();
    answer(response(status, {{"A", "b"}}, "whole"));
    auto request = makeRanged(OP_DOWNLOAD_RANGE, 100, 100, 1);
    request->run();
    EXPECT_FALSE(request->isComplete());
    EXPECT_EQ(request->getDeliveredLength(), 0u);
    EXPECT_EQ(_log, status == 416 ? "Ignoring HTTP_RANGE_NOT_SATISFIABLE status. Transfer Range "
                                    "0:1000 Request Range 100:100\n"
                                  : whole);
  }
  answer(response(200, {}, "nothing tells what this is"));
  auto headerless = make(KOVO_HTTP_GET, OP_DOWNLOAD);
  headerless->run();
  EXPECT_FALSE(headerless->isComplete());
  EXPECT_TRUE(_client->deliveries.empty());
  EXPECT_FALSE(_transfer.error);
}

TEST_F(ResponseHandlingTest, HeadReadsNothing) {
  answer(response(200, {{"Content-Length", "1000"}}));
  auto request = make(KOVO_HTTP_HEAD, OP_DOWNLOAD_FILE);
  request->run();
  EXPECT_TRUE(request->isComplete());
  EXPECT_FALSE(request->deliveredWholeResource());
  EXPECT_FALSE(_transfer.error);
}

TEST_F(ResponseHandlingTest, GzipIsInflatedWithoutTheEncodedBodysHeaders) {
  const std::string text(100000, 'z');
  std::string body(2000, '\0');
  z_stream stream{};
  ASSERT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string input = text;
  stream.next_in = reinterpret_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = reinterpret_cast<Bytef*>(body.data());
  stream.avail_out = static_cast<uInt>(body.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  body.resize(stream.total_out);
  deflateEnd(&stream);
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

TEST_F(ResponseHandlingTest, CancellationEndsQuietly) {
  auto waiting = response(200, {{"A", "b"}}, "x");
  waiting.onSend = [this] { _transfer.cancelled = true; };
  answer(std::move(waiting));
  auto request = make(KOVO_HTTP_GET, OP_DOWNLOAD);
  request->run();
  _transfer.cancelled = false;
  auto reading = response(200, {{"A", "b"}}, std::string(5 << 20, 'x'));
  reading.onRead = [this](std::size_t delivered) { _transfer.cancelled = delivered > 2 << 20; };
  answer(std::move(reading));
  auto halfway = make(KOVO_HTTP_GET, OP_DOWNLOAD);
  halfway->run();
  EXPECT_FALSE(halfway->isComplete());
  EXPECT_TRUE(halfway->isFinished());
  EXPECT_FALSE(_transfer.error);
  EXPECT_FALSE(_transfer.offeredError);
  EXPECT_EQ(_client->progress, 0u);
}

TEST_F(ResponseHandlingTest, HeadersThatTheTransferRejectsFailTheRequest) {
  _transfer.onHeaders = [](const HeaderList&) { throw std::out_of_range("ETag changed"); };
  answer(response(200, {{"A", "b"}}, "x"));
  expectFailure(*make(KOVO_HTTP_GET, OP_DOWNLOAD), KOVO_ERROR_OPERATION_ERROR,
                "Failed to process the response headers: ETag changed");
  EXPECT_TRUE(_client->deliveries.empty());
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
  EXPECT_NE(_log.find("KovoRequest (GET to http://host/path) Secondary Error: 112007 Error: cut "
                      "short"),
            std::string::npos)
      << _log;
  EXPECT_EQ(_log.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace kovo
