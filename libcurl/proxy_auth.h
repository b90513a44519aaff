// Logging on to a proxy as the account the program runs as ("integrated"):
// Negotiate (Kerberos) through GSS-API or SSPI, NTLM, and Basic only where
// the proxy asks for nothing else.
//
// A CONNECT tunnel (an https request through an http or https proxy):
// libcurl can pick a scheme on its own from the proxy's 407, but when the
// scheme it picked fails it does not go on to the next one the proxy
// offered. So the scheme is chosen here, one attempt per scheme: the first
// attempt sends no credentials and learns what the proxy offers, each later
// one tries the next scheme. Nothing reaches the origin before the tunnel
// stands, so an attempt refused at the CONNECT can be repeated.
//
// A forwarded request (plain http through the proxy) is first sent without
// the Proxy-Authorization the client composed, and, while the proxy is not
// yet known to let requests through, with "Expect: 100-continue", so that a
// body is not sent before the proxy has taken the request. Basic follows
// only when the 407 offers Basic alone and the proxy address carries user
// information. A proxy that asks for Negotiate or NTLM there refuses: such
// a log-on binds to one connection, which a forwarded request cannot hold.
//
// Rounds are bounded by count: within a run, a scheme a proxy refused is
// not tried with it again, and the scheme it accepted is used straight
// away for later requests.
#pragma once

#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

#include "http/transport.h"

namespace ostrelay::curl {

enum class ProxyLogonScheme { kNone, kNegotiate, kNtlm, kBasic };

// What this libcurl can do.
struct LogonAbilities {
  bool negotiate = false;        // SPNEGO, through GSS-API or SSPI
  bool ntlm = false;             // NTLM with the credentials of the proxy address
  bool ntlm_as_account = false;  // NTLM as the running account (SSPI)
};

// Read from curl_version_info.
LogonAbilities LibcurlAbilities();

// A scheme offered that is none of Negotiate, NTLM and Basic.
inline constexpr unsigned long kOtherScheme = 1ul << 30;

// The CURLAUTH_ bits (or kOtherScheme) of scheme words, in any letter case.
unsigned long OfferedBits(const std::vector<std::string>& words);

// The scheme to try after a 407 that offered offered (bits as above):
// Negotiate first, then NTLM, then Basic when it is all the proxy offers
// and the proxy address carries user information. A scheme already in
// tried is not tried again. kNone: nothing is left.
ProxyLogonScheme NextScheme(unsigned long offered, const LogonAbilities& can, bool has_user,
                            const std::vector<ProxyLogonScheme>& tried);

// The log-on of one exchange.
class ProxyLogon {
 public:
  // For the life of a transport, per proxy (and per way through it): the
  // scheme it accepted, and those it refused.
  struct Known {
    bool accepted = false;
    ProxyLogonScheme scheme = ProxyLogonScheme::kNone;
    std::vector<ProxyLogonScheme> refused;
  };
  using Memory = std::map<std::string, Known>;

  ProxyLogon(bool integrated, const http::WireRequest& request, Memory& memory);

  // The request of the current attempt: a forwarded one without
  // Proxy-Authorization until Basic is due, and with Expect: 100-continue
  // while the proxy is not known.
  http::WireRequest Shape(const http::WireRequest& request) const;

  // Sets the proxy credentials of the current attempt on easy, after the
  // request's own options (which it overrides).
  CURLcode Apply(CURL* easy) const;

  // Whether the log-on applies to this exchange at all.
  bool active() const { return active_; }

  // Whether this exchange goes to a proxy that forwards it, under
  // integrated log-on: its 407 is held for the log-on, not delivered.
  bool forwarded() const { return active_ && forwarded_; }

  // The word of the multi-step exchange this attempt runs ("NTLM",
  // "Negotiate"), or empty.
  std::string ExchangeWord() const;

  // After an attempt ended (stopped: by a limit of the client's own;
  // offered: the scheme words of its last 407): whether to try again with
  // the next scheme, easy reset for it.
  bool Retry(CURL* easy, bool stopped, const std::vector<std::string>& offered);

  // Set when the proxy refused every scheme tried: the cause to show,
  // given libcurl's (for a forwarded request, the client's own).
  bool refused() const { return refused_; }
  std::string RefusedCause(const std::string& cause) const;

 private:
  void Remember(bool accepted);

  bool active_ = false;
  bool forwarded_ = false;
  const address::Url* proxy_ = nullptr;
  std::string key_;
  Memory* memory_ = nullptr;
  LogonAbilities can_;
  bool known_ = false;  // the proxy let a request through before
  ProxyLogonScheme scheme_ = ProxyLogonScheme::kNone;
  std::vector<ProxyLogonScheme> tried_;
  std::vector<std::string> offered_;
  bool refused_ = false;
};

// Why a forwarded request cannot log on to a proxy that asks for Negotiate
// or NTLM.
inline constexpr char kForwardedLogonCause[] =
    "plain http through this proxy needs a log-on that a forwarded request cannot carry; "
    "use an https address";

}  // namespace ostrelay::curl
