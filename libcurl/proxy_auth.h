// Logging on to a proxy as the account the program runs as ("integrated"):
// Negotiate (Kerberos) through GSS-API or SSPI, NTLM, and Basic only where
// the client has always sent it. It applies to the CONNECT tunnel that an
// https request opens through an http or https proxy; a forwarded http
// request keeps the Basic credentials the client composed.
//
// libcurl can pick a scheme on its own from the proxy's 407, but when the
// scheme it picked fails it does not go on to the next one the proxy
// offered. So the scheme is chosen here, one attempt per scheme: the first
// attempt sends no credentials and learns what the proxy offers (libcurl
// reads its Proxy-Authenticate fields), each later one tries the next
// scheme. The scheme a proxy accepted is remembered, so later requests
// through it start with that one. Nothing reaches the origin before the
// tunnel stands, so an attempt refused at the CONNECT can be repeated.
#pragma once

#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

#include "http/transport.h"

namespace ostrelay::http {

enum class ProxyLogonScheme { kNone, kNegotiate, kNtlm, kBasic };

// What this libcurl can do.
struct LogonAbilities {
  bool negotiate = false;        // SPNEGO, through GSS-API or SSPI
  bool ntlm = false;             // NTLM with the credentials of the proxy address
  bool ntlm_as_account = false;  // NTLM as the running account (SSPI)
};

// Read from curl_version_info.
LogonAbilities LibcurlAbilities();

// The scheme to try after a 407 whose Proxy-Authenticate fields offered
// offered (CURLAUTH_ bits): Negotiate first, then NTLM, then Basic when it
// is all the proxy offers and the proxy address carries user information.
// A scheme already in tried is not tried again. kNone: nothing is left.
ProxyLogonScheme NextScheme(unsigned long offered, const LogonAbilities& can, bool has_user,
                            const std::vector<ProxyLogonScheme>& tried);

// "Negotiate", "NTLM", "Basic".
std::string SchemeNames(unsigned long offered);

// The log-on of one exchange.
class ProxyLogon {
 public:
  // For the life of a transport: the scheme each proxy address accepted.
  using Memory = std::map<std::string, ProxyLogonScheme>;

  ProxyLogon(bool integrated, const WireRequest& request, Memory& memory);

  // Sets the proxy credentials of the current attempt on easy, after the
  // request's own options (which it overrides).
  CURLcode Apply(CURL* easy) const;

  // After an attempt ended (stopped: by a limit of the client's own):
  // whether to try again with the next scheme, easy reset for it.
  bool Retry(CURL* easy, bool stopped);

  // Set when the proxy refused every scheme tried: the cause to show,
  // given libcurl's.
  bool refused() const { return refused_; }
  std::string RefusedCause(const std::string& cause) const;

 private:
  bool active_ = false;
  const Url* proxy_ = nullptr;
  std::string key_;
  Memory* memory_ = nullptr;
  LogonAbilities can_;
  ProxyLogonScheme scheme_ = ProxyLogonScheme::kNone;
  std::vector<ProxyLogonScheme> tried_;
  unsigned long offered_ = 0;
  bool refused_ = false;
};

}  // namespace ostrelay::http
