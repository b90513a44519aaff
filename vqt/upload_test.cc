// The storage upload through a recording transport: the three requests in
// order, what a failed read leaves sent, and the flush-status rule.
#include "vqt/upload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/doubles/fake_transport.h"

namespace ostrelay::vqt {
namespace {

using http::FakeTransport;

// The bound this test passes, and expects on every request.
constexpr std::chrono::seconds kStallLimit{9};
// The signature is a recognisable word, so the exact text comparisons below fail if the query of
// an address ever reaches an error message.
const UploadDetails kDetails{"https://st.test/c/f.bin", "sv=1&sig=SECRET"};

// A file of the given content in a fresh directory, removed afterwards.
class InputFile {
 public:
  // The directory name joins the random seed and the running test's name, which keeps different
  // tests apart. Two InputFile objects alive in one test would share the path, and the first
  // destroyed would delete the other's file, so each test creates one at most.
  explicit InputFile(const std::string& content) {
    dir_ = std::filesystem::temp_directory_path() /
           ("upload_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "input.bin").string();
    // The temporary stream closes at the end of this statement, so the content is written out
    // before an upload opens the file. Binary mode keeps the byte count equal to content.size(),
    // and a file left by an earlier run is truncated.
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~InputFile() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// size_text is passed separately from the file, as in UploadFile itself, so a test can name a size
// for a file that does not exist. The client lives for one call, while the caller keeps wire and
// reads the recorded requests afterwards.
Status Upload(FakeTransport& wire, const std::string& path, const std::string& size_text) {
  http::Client client(wire, address::ProxyEnvironment{});
  return UploadFile(client, kDetails, path, size_text, kStallLimit);
}

// Folding success into "(ok)" lets one comparison cover both outcomes, and error() is reached only
// when there is an error.
std::string ErrorText(const Status& status) { return status.ok() ? "(ok)" : status.error().text; }

TEST(UploadFile, CreateAppendFlushInOrder) {
  InputFile input("hello");
  FakeTransport wire;
  ASSERT_TRUE(Upload(wire, input.path(), "5").ok());
  // Must be an ASSERT: the loop below indexes three entries and would run past the end of a
  // shorter record.
  ASSERT_EQ(wire.sent.size(), 3u);

  // The signature comes first in each query and the request's own parameters follow. The append
  // starts at position 0, and the flush position is size_text, here 5, the length of "hello".
  const struct {
    const char* method;
    const char* address;
    std::optional<std::string> body;
    std::vector<std::string> lines;
  } expected[] = {
      {"PUT",
       "https://st.test/c/f.bin?sv=1&sig=SECRET&resource=file",
       "",
       {"Host: st.test", "User-Agent: *", "Content-Length: 0", "Accept-Encoding: gzip"}},
      {"PATCH",
       "https://st.test/c/f.bin?sv=1&sig=SECRET&action=append&position=0",
       "hello",
       {"Host: st.test", "User-Agent: *", "Content-Length: 5",
        "Content-Type: application/octet-stream", "Accept-Encoding: gzip"}},
      {"PATCH",
       "https://st.test/c/f.bin?sv=1&sig=SECRET&action=flush&position=5&close=true",
       "",
       {"Host: st.test", "User-Agent: *", "Content-Length: 0", "Accept-Encoding: gzip"}},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    const FakeTransport::Sent& sent = wire.sent[i];
    EXPECT_EQ(sent.method, expected[i].method) << i;
    EXPECT_EQ(sent.address, expected[i].address) << i;
    EXPECT_EQ(sent.body, expected[i].body) << i;
    EXPECT_EQ(http::WrittenLines(sent), expected[i].lines) << i;
    EXPECT_EQ(sent.stall_limit, kStallLimit) << i;
  }
}

// With zero bytes to send, the append carries no body at all (nullopt, not "") and so no
// Content-Length line, yet keeps its Content-Type. Create and flush differ: theirs is an empty
// body with Content-Length: 0.
TEST(UploadFile, AnEmptyFileIsAppendedWithoutBodyOrLength) {
  InputFile input("");
  FakeTransport wire;
  ASSERT_TRUE(Upload(wire, input.path(), "0").ok());
  ASSERT_EQ(wire.sent.size(), 3u);
  EXPECT_EQ(wire.sent[1].body, std::nullopt);
  EXPECT_EQ(http::WrittenLines(wire.sent[1]),
            (std::vector<std::string>{"Host: st.test", "User-Agent: *",
                                      "Content-Type: application/octet-stream",
                                      "Accept-Encoding: gzip"}));
  EXPECT_EQ(wire.sent[2].address,
            "https://st.test/c/f.bin?sv=1&sig=SECRET&action=flush&position=0&close=true");
}

// The create request goes out before the input file is read, so a file that cannot be opened still
// leaves one PUT behind, with no append or flush after it.
TEST(UploadFile, AFailedReadLeavesOnlyTheCreateSent) {
  FakeTransport wire;
  const std::string missing =
      (std::filesystem::temp_directory_path() / "upload_test_no_such_dir" / "none.bin").string();
  const Status status = Upload(wire, missing, "5");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(ErrorText(status).find("none.bin"), std::string::npos) << ErrorText(status);
  ASSERT_EQ(wire.sent.size(), 1u);
  EXPECT_EQ(wire.sent[0].method, "PUT");
}

TEST(UploadFile, OnlyAFlushAnsweredWith200Succeeds) {
  InputFile input("x");
  const struct {
    int create, append, flush;
    const char* error;  // nullptr: success
  } cases[] = {
      {201, 202, 200, nullptr},
      {409, 400, 200, nullptr},  // create and append answers are not examined
      {201, 202, 201, "received status 201 at the end of upload"},
      {201, 202, 204, "received status 204 at the end of upload"},
      {201, 202, 500, "received status 500 at the end of upload"},
      {201, 202, 307, "received status 307 at the end of upload"},  // no Location: final
  };
  for (const auto& c : cases) {
    FakeTransport wire;
    wire.replies = {{.status = c.create}, {.status = c.append}, {.status = c.flush}};
    const Status status = Upload(wire, input.path(), "1");
    EXPECT_EQ(ErrorText(status), c.error ? c.error : "(ok)") << c.flush;
    // Three requests are expected even in the row where create gets 409 and append 400: neither
    // answer stops the sequence, and only the flush status decides the result.
    EXPECT_EQ(wire.sent.size(), 3u);
  }
}

// The class of each failure: the flush status's, the transport's as it
// came, the input file's.
TEST(UploadFile, FailuresCarryTheirClass) {
  InputFile input("x");
  // The class does not follow the hundreds digit: 503 counts as busy but 501 as refused, 429 and
  // 408 as busy but 403 as refused. A 201 is refused too, since only 200 completes a flush.
  const struct {
    FakeTransport::Canned flush;
    Cause cause;
  } cases[] = {
      {{.status = 503}, Cause::kServiceBusy},
      {{.status = 429}, Cause::kServiceBusy},
      {{.status = 408}, Cause::kServiceBusy},
      {{.status = 201}, Cause::kServiceRefused},
      {{.status = 403}, Cause::kServiceRefused},
      {{.status = 501}, Cause::kServiceRefused},
      {{.error = "Empty reply from server", .error_class = Cause::kConnectionLost},
       Cause::kConnectionLost},
      {{.error = "no data sent or received for 10m0s", .error_class = Cause::kTimeout},
       Cause::kTimeout},
      {{.out_of_memory = true}, Cause::kOther},
  };
  for (const auto& c : cases) {
    FakeTransport wire;
    // Create and append are answered normally, so the class checked can only come from the third
    // exchange.
    wire.replies = {{.status = 201}, {.status = 202}, c.flush};
    const Status status = Upload(wire, input.path(), "1");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().cause, c.cause) << status.error().text;
  }

  // No reply is scripted to fail here; the error comes from the input file and is therefore
  // kLocal.
  FakeTransport wire;
  const Status missing = Upload(
      wire,
      (std::filesystem::temp_directory_path() / "upload_test_no_such_dir" / "none.bin").string(),
      "5");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().cause, Cause::kLocal);
}

TEST(UploadFile, TransportFailuresEndTheSequenceWithoutTheQuery) {
  InputFile input("x");
  const struct {
    std::size_t failing;  // index of the request whose exchange fails
    const char* error;
  } cases[] = {
      {0, "Put \"https://st.test/c/f.bin\": connection refused"},
      {1, "Patch \"https://st.test/c/f.bin\": connection refused"},
      {2, "Patch \"https://st.test/c/f.bin\": connection refused"},
  };
  for (const auto& c : cases) {
    FakeTransport wire;
    // Puts c.failing good answers ahead of the error. For failing = 2, create and append get 201
    // and the flush is the one that breaks.
    for (std::size_t i = 0; i < c.failing; ++i) wire.replies.push_back({.status = 201});
    wire.replies.push_back({.error = "connection refused"});
    EXPECT_EQ(ErrorText(Upload(wire, input.path(), "1")), c.error);
    // The failing request is recorded as well, hence the + 1; nothing is sent after it.
    EXPECT_EQ(wire.sent.size(), c.failing + 1);
  }

  // A redirect that would drop from https to http is refused without being followed, so a single
  // request is recorded. The error names the address first asked for, without the query of either
  // address.
  FakeTransport redirected;
  redirected.replies = {{.status = 302, .location = "http://st.test/c/f.bin?sig=OTHER"}};
  EXPECT_EQ(ErrorText(Upload(redirected, input.path(), "1")),
            "Put \"https://st.test/c/f.bin\": redirect from https to http refused");
  EXPECT_EQ(redirected.sent.size(), 1u);

  // Running out of memory during the append gives the bare text, without the method and address
  // that prefix other transport errors.
  FakeTransport exhausted;
  exhausted.replies = {{.status = 201}, {.out_of_memory = true}};
  EXPECT_EQ(ErrorText(Upload(exhausted, input.path(), "1")), "out of memory");
}

}  // namespace
}  // namespace ostrelay::vqt
