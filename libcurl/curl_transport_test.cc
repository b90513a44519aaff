// CurlTransport against a small HTTP/1.1 server on loopback, written here
// so that each case can script its replies byte for byte: what a throwing
// sink does to the transfer, and how ignored bodies are read.
#include "libcurl/curl_transport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "address/url.h"

namespace ostrelay::curl {
namespace {

using namespace std::string_literals;

// Answers each request (a head without a body) with the next scripted
// reply, on as many connections as the client opens. After a reply marked
// hold, the connection stays open without a further word until the server
// stops.
class ScriptedServer {
 public:
  struct Step {
    std::string bytes;
    bool hold = false;
  };

  // The port is left 0 in address, so the system picks a free one and getsockname writes it back
  // for url(). The accepting thread starts last, when port_ and the listener are set.
  explicit ScriptedServer(std::vector<Step> script) : script_(script.begin(), script.end()) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "no loopback listener";
    }
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }

  // Stops in an order that lets each thread finish: first the accepting one, after whose join
  // conns_ and servers_ no longer grow, then the serving ones, woken from recv by the shutdown of
  // their connections.
  ~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepter_.join();
    {
      std::lock_guard lock(mutex_);
      for (int conn : conns_) ::shutdown(conn, SHUT_RDWR);
    }
    // Joined without holding mutex_, which Serve may still need to take its next step; holding it
    // here could deadlock. The connections are closed only afterwards, so no descriptor can be
    // reused while a thread still reads from it.
    for (std::thread& t : servers_) t.join();
    for (int conn : conns_) ::close(conn);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_; }

 private:
  void Accept() {
    for (;;) {
      const int conn = ::accept(listener_, nullptr, nullptr);
      // A connection accepted during the stop is not in conns_, so nothing else would close it.
      if (conn < 0 || stopping_) {
        if (conn >= 0) ::close(conn);
        return;
      }
      // Counted before its thread can send, so a client that has a reply finds its connection in
      // the count.
      ++connections_;
      std::lock_guard lock(mutex_);
      conns_.push_back(conn);
      servers_.emplace_back([this, conn] { Serve(conn); });
    }
  }

  void Serve(int conn) {
    std::string buffer;
    char data[4096];
    for (;;) {
      while (buffer.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(conn, data, sizeof data, 0);
        if (got <= 0) return;
        buffer.append(data, static_cast<std::size_t>(got));
      }
      // Drops the head with the four bytes that end it and keeps what came after, the start of a
      // next request.
      buffer.erase(0, buffer.find("\r\n\r\n") + 4);
      Step step;
      {
        // One script serves all connections: the second request gets the second step whether it
        // comes on the old connection or a new one. The step is copied out so that send runs
        // without the lock.
        std::lock_guard lock(mutex_);
        if (script_.empty()) return;
        step = script_.front();
        script_.pop_front();
      }
      if (::send(conn, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL) < 0) return;
      if (step.hold) {
        // Ends when the client closes the connection or the destructor shuts it down.
        while (::recv(conn, data, sizeof data, 0) > 0) {
        }
        return;
      }
    }
  }

  std::deque<Step> script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> connections_ = 0;
  std::mutex mutex_;
  std::vector<int> conns_;
  std::vector<std::thread> servers_;
  std::thread accepter_;
};

// A GET of url through transport.
Result<http::Reply> Get(CurlTransport& transport, const std::string& address,
                        const http::BodySink& sink) {
  Result<address::Url> url = address::ParseUrl(address);
  EXPECT_TRUE(url.ok()) << address;
  http::WireRequest request;
  request.method = "GET";
  request.url = &url.value();
  request.target = url->RequestTarget();
  request.head = {{"Host", url->HostPort()}};
  return transport.Exchange(request, sink);
}

const std::string kShort = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nshort";

TEST(CurlTransport, WhatTheSinkThrowsComesOutOnceTheTransferIsOver) {
  ScriptedServer server({{kShort}, {kShort}});
  CurlTransport transport;
  // The return type is spelled out because a body that only throws would be deduced as void.
  const http::BodySink throwing = [](std::string_view) -> bool {
    throw std::runtime_error("sink");
  };
  EXPECT_THROW(Get(transport, server.url("/a"), throwing), std::runtime_error);

  // The transport is whole again: the next transfer goes through.
  std::string body;
  Result<http::Reply> reply = Get(transport, server.url("/b"), [&](std::string_view piece) {
    body.append(piece);
    return true;
  });
  ASSERT_TRUE(reply.ok()) << reply.error().text;
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(body, "short");
}

TEST(CurlTransport, IgnoredBodiesAreReadOnlyAsFarAsTheyCameWithTheHead) {
  // A body that came whole with the head leaves the connection fit for reuse, so both requests
  // share one. Where the transfer is cut short, as with 65536 bytes or a promised 10 GiB of which
  // none comes, its connection is dropped and the second request opens another.
  const struct {
    const char* what;
    ScriptedServer::Step reply;
    int connections;  // after this reply and a short one
  } cases[] = {
      {"empty body", {"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"}, 1},
      {"short body", {kShort}, 1},
      {"short chunked body",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
       1},
      // Never decompressed: corrupt data is no fault.
      {"short gzip body",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 8\r\n\r\n\x1f\x8b\x08\x00junk"s},
       1},
      {"body past the bound",
       {"HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'x')},
       2},
      {"body that never comes",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n", true},
       2},
      {"body that stops coming",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n", true},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server and transport for each row, so no pooled connection or count carries over.
    ScriptedServer server({c.reply, {kShort}});
    CurlTransport transport;
    Result<http::Reply> reply = Get(transport, server.url("/a"), nullptr);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    // Exchange returns the reply to an ignored body before it looks at decoding errors or a late
    // cause.
    EXPECT_EQ(reply->body_error, std::nullopt);
    reply = Get(transport, server.url("/b"), nullptr);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(server.connections(), c.connections);
  }
}

}  // namespace
}  // namespace ostrelay::curl
