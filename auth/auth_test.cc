// Job creation through a recording transport: what goes out, and what each
// reply makes of the outcome.
#include "auth/auth.h"

#include <gtest/gtest.h>

#include "tests/doubles/fake_transport.h"

namespace ostrelay::auth {
namespace {

using http::FakeTransport;

// The bound this test passes, and expects on the request.
constexpr std::chrono::seconds kStallLimit{7};
constexpr char kValue[] = R"({"FileUploadUrl":"https://st.test/c/f.bin","Sas":"sv=1&sig=S"})";

struct JobRun {
  FakeTransport wire;
  Result<vqt::UploadDetails> result = Error{"not run"};
};

// Runs CreateJob against the canned replies.
void CreateWith(JobRun& run, std::vector<FakeTransport::Canned> replies,
                const std::string& service = "https://svc.test:8443/base") {
  run.wire.replies.assign(replies.begin(), replies.end());
  http::Client client(run.wire, address::ProxyEnvironment{});
  run.result = CreateJob(client, service, "SEG", "CUST", " PC\t", "key", "meta", kStallLimit);
}

std::string ErrorText(const JobRun& run) {
  return run.result.ok() ? "(ok)" : run.result.error().text;
}

TEST(CreateJob, SendsOnePostWithTheKeyIdentityAndMetadata) {
  JobRun run;
  CreateWith(run, {{.body = kValue}});
  ASSERT_TRUE(run.result.ok()) << ErrorText(run);
  EXPECT_EQ(run.result->FileUploadUrl, "https://st.test/c/f.bin");
  EXPECT_EQ(run.result->Sas, "sv=1&sig=S");

  ASSERT_EQ(run.wire.sent.size(), 1u);
  const FakeTransport::Sent& sent = run.wire.sent[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.address, "https://svc.test:8443/base/api/job/create");
  EXPECT_EQ(sent.body, "meta");
  EXPECT_EQ(http::WrittenLines(sent), (std::vector<std::string>{
                                          "Host: svc.test:8443",
                                          "User-Agent: *",
                                          "Content-Length: 4",
                                          "Authorization: key",
                                          "X-Postcode: PC",
                                          "X-Vqt-Uk-Customer-Id: CUST",
                                          "X-Vqt-Uk-Segment-Id: SEG",
                                          "Accept-Encoding: gzip",
                                      }));
  EXPECT_EQ(sent.stall_limit, kStallLimit);
}

TEST(CreateJob, ServiceAddressIsConcatenatedAsWritten) {
  const struct {
    const char* service;
    const char* address;
  } cases[] = {
      {"http://svc.test/", "http://svc.test//api/job/create"},
      {"http://svc.test/v2?x=1", "http://svc.test/v2?x=1/api/job/create"},
      {"http://svc.test", "http://svc.test/api/job/create"},
  };
  for (const auto& c : cases) {
    JobRun run;
    CreateWith(run, {{.body = kValue}}, c.service);
    ASSERT_EQ(run.wire.sent.size(), 1u) << c.service;
    EXPECT_EQ(run.wire.sent[0].address, c.address);
  }
  JobRun run;
  CreateWith(run, {}, "");
  EXPECT_EQ(ErrorText(run), "Post \"/api/job/create\": unsupported protocol scheme \"\"");
  EXPECT_TRUE(run.wire.sent.empty());
}

std::string FieldError(const char* kind, const char* field) {
  return std::string("json: cannot unmarshal ") + kind + " into record field vqt.UploadDetails." +
         field + " of type string";
}

std::string ValueError(const char* kind) {
  return std::string("json: cannot unmarshal ") + kind + " into value of type vqt.UploadDetails";
}

TEST(CreateJob, ReplyOutcomes) {
  const struct {
    std::string body;
    std::string error;  // empty: success with these fields
    std::string url, sas;
  } cases[] = {
      {kValue, "", "https://st.test/c/f.bin", "sv=1&sig=S"},
      {R"({"fileuploadurl":"u","SAS":"s"})", "", "u", "s"},
      {R"({"FileUploadUrl":"a","fileUploadURL":"b","Sas":"s","sas":"t"})", "", "b", "t"},
      {R"({"Other":[1,{"x":null}],"Sas":"s"})", "", "", "s"},
      {"{}", "", "", ""},
      {" null", "", "", ""},
      {R"({"Sas":"s","Sas":null})", "", "", "s"},
      {std::string(kValue) + " trailing {{{ text", "", "https://st.test/c/f.bin", "sv=1&sig=S"},
      {"", "EOF", "", ""},
      {" \t\r\n", "EOF", "", ""},
      {R"({"Sas":"s")", "unexpected EOF", "", ""},
      {R"({"Sas":)", "unexpected EOF", "", ""},
      {R"({"Sas":5})", FieldError("number", "Sas"), "", ""},
      {R"({"FileUploadUrl":true,"Sas":[]})", FieldError("bool", "FileUploadUrl"), "", ""},
      {"[]", ValueError("array"), "", ""},
      {R"("text")", ValueError("string"), "", ""},
      {"\xEF\xBB\xBF{}", "invalid character 'ï' looking for beginning of value", "", ""},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{1024}}) {
      JobRun run;
      CreateWith(run, {{.body = c.body, .piece = piece}});
      if (c.error.empty()) {
        ASSERT_TRUE(run.result.ok()) << c.body << ": " << ErrorText(run);
        EXPECT_EQ(run.result->FileUploadUrl, c.url) << c.body;
        EXPECT_EQ(run.result->Sas, c.sas) << c.body;
      } else {
        EXPECT_EQ(ErrorText(run), c.error) << c.body << " in pieces of " << piece;
      }
    }
  }
}

TEST(CreateJob, OnlyStatus200IsRead) {
  for (int status : {201, 204, 400, 404, 500, 307, 308}) {
    JobRun run;
    CreateWith(run, {{.status = status, .body = kValue}});
    EXPECT_EQ(ErrorText(run), "received " + std::to_string(status) +
                                  " response from VQT service, but expected 200");
  }
}

TEST(CreateJob, ABodyThatBreaksOffCountsOnlyBeforeTheValueEnds) {
  JobRun cut;
  CreateWith(cut, {{.body = R"({"Sas":"s)", .body_error = "connection reset by peer"}});
  EXPECT_EQ(ErrorText(cut), "connection reset by peer");

  JobRun after;
  CreateWith(after, {{.body = std::string(kValue) + "\n", .body_error = "connection reset"}});
  EXPECT_TRUE(after.result.ok()) << ErrorText(after);
}

// The class of each failure: the status's, the transport's as it came, and
// a reply that cannot be used whatever cut it.
TEST(CreateJob, FailuresCarryTheirClass) {
  const struct {
    FakeTransport::Canned reply;
    Cause cause;
  } cases[] = {
      {{.status = 503}, Cause::kServiceBusy},
      {{.status = 429}, Cause::kServiceBusy},
      {{.status = 408}, Cause::kServiceBusy},
      {{.status = 504}, Cause::kServiceBusy},
      {{.status = 400}, Cause::kServiceRefused},
      {{.status = 401}, Cause::kServiceRefused},
      {{.status = 501}, Cause::kServiceRefused},
      {{.error = "Could not resolve host: svc.test", .error_class = Cause::kResolve},
       Cause::kResolve},
      {{.error = "Recv failure: Connection reset by peer", .error_class = Cause::kConnectionLost},
       Cause::kConnectionLost},
      {{.body = R"({"Sas":"s)", .body_error = "transfer closed with 3 bytes remaining to read"},
       Cause::kServiceRefused},
      {{.body = "<html>"}, Cause::kServiceRefused},
      {{.body = std::string(2 << 20, ' ')}, Cause::kServiceRefused},
      {{.out_of_memory = true}, Cause::kOther},
  };
  for (const auto& c : cases) {
    JobRun run;
    CreateWith(run, {c.reply});
    ASSERT_FALSE(run.result.ok());
    EXPECT_EQ(run.result.error().cause, c.cause) << ErrorText(run);
  }
}

TEST(CreateJob, ClientFailuresNameTheAddress) {
  JobRun run;
  CreateWith(run, {{.error = "connection refused"}});
  EXPECT_EQ(ErrorText(run),
            "Post \"https://svc.test:8443/base/api/job/create\": connection refused");

  JobRun out_of_memory;
  CreateWith(out_of_memory, {{.out_of_memory = true}});
  EXPECT_EQ(ErrorText(out_of_memory), "out of memory");
}

TEST(CreateJob, NoRedirectFromHttpsToHttp) {
  JobRun run;
  CreateWith(run, {{.status = 307, .location = "http://svc.test/api/job/create"}});
  EXPECT_EQ(
      ErrorText(run),
      "Post \"https://svc.test:8443/base/api/job/create\": redirect from https to http refused");
  EXPECT_EQ(run.wire.sent.size(), 1u);  // nothing went to the http address

  JobRun same_scheme;
  CreateWith(same_scheme, {{.status = 307, .location = "/moved"}, {.body = kValue}});
  ASSERT_TRUE(same_scheme.result.ok()) << ErrorText(same_scheme);
  ASSERT_EQ(same_scheme.wire.sent.size(), 2u);
  EXPECT_EQ(same_scheme.wire.sent[1].address, "https://svc.test:8443/moved");
  EXPECT_EQ(same_scheme.wire.sent[1].body, "meta");
}

// A short tail after the value is read to its end, so that the connection
// can serve the storage requests; a long one is left unread.
TEST(CreateJob, ShortTailAfterTheValueIsDrained) {
  const std::string value = kValue;
  JobRun short_tail;
  const std::string body = value + std::string(10 * 1024, ' ');
  CreateWith(short_tail, {{.body = body, .piece = 1024}});
  ASSERT_TRUE(short_tail.result.ok()) << ErrorText(short_tail);
  ASSERT_EQ(short_tail.wire.deliveries.size(), 1u);
  EXPECT_FALSE(short_tail.wire.deliveries[0].stopped);
  EXPECT_EQ(short_tail.wire.deliveries[0].taken, body.size());

  JobRun long_tail;
  CreateWith(long_tail, {{.body = value + std::string(200 * 1024, ' '), .piece = 1024}});
  ASSERT_TRUE(long_tail.result.ok()) << ErrorText(long_tail);
  ASSERT_EQ(long_tail.wire.deliveries.size(), 1u);
  EXPECT_TRUE(long_tail.wire.deliveries[0].stopped);
  EXPECT_LE(long_tail.wire.deliveries[0].taken, value.size() + 64 * 1024 + 1024);
  EXPECT_GE(long_tail.wire.deliveries[0].taken, 64 * 1024u);
}

TEST(CreateJob, ReplyHeldToOneMebibyte) {
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string head = R"({"Sas":")", foot = R"("})";
  const struct {
    std::size_t sas_size;
    std::string tail;
    bool ok;
  } cases[] = {
      {kMiB - head.size() - foot.size(), "", true},       // exactly 1 MiB
      {kMiB - head.size() - foot.size(), "  \n", true},   // then a short tail
      {kMiB - head.size() - foot.size() + 1, "", false},  // one byte more
      {3 * kMiB, "", false},
  };
  for (const auto& c : cases) {
    std::string body = head;
    body.append(c.sas_size, 'a').append(foot).append(c.tail);
    for (std::size_t piece : {std::size_t{1000}, std::size_t{64 * 1024}}) {
      JobRun run;
      CreateWith(run, {{.body = body, .piece = piece}});
      if (c.ok) {
        ASSERT_TRUE(run.result.ok()) << c.sas_size << ": " << ErrorText(run);
        EXPECT_EQ(run.result->Sas.size(), c.sas_size);
      } else {
        EXPECT_EQ(ErrorText(run), "job reply exceeds 1 MiB") << c.sas_size;
        ASSERT_EQ(run.wire.deliveries.size(), 1u);
        EXPECT_TRUE(run.wire.deliveries[0].stopped);  // reading stopped at the bound
        EXPECT_LE(run.wire.deliveries[0].taken, kMiB);
      }
    }
  }
}

}  // namespace
}  // namespace ostrelay::auth
