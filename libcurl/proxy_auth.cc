#include "libcurl/proxy_auth.h"

#include <algorithm>

#include "base/ascii.h"
#include "libcurl/proxy_replies.h"

namespace ostrelay::curl {
namespace {

constexpr long kProxyAuthRequired = 407;

const char* SchemeName(ProxyLogonScheme scheme) {
  switch (scheme) {
    case ProxyLogonScheme::kNegotiate:
      return "Negotiate";
    case ProxyLogonScheme::kNtlm:
      return "NTLM";
    case ProxyLogonScheme::kBasic:
      return "Basic";
    case ProxyLogonScheme::kNone:
      break;
  }
  return "none";
}

bool Tried(const std::vector<ProxyLogonScheme>& tried, ProxyLogonScheme scheme) {
  return std::find(tried.begin(), tried.end(), scheme) != tried.end();
}

}  // namespace

LogonAbilities LibcurlAbilities() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  LogonAbilities can;
  if (!info) return can;
  const int features = info->features;
  const bool sspi = (features & CURL_VERSION_SSPI) != 0;
  can.negotiate = (features & CURL_VERSION_SPNEGO) && (sspi || (features & CURL_VERSION_GSSAPI));
  can.ntlm = (features & CURL_VERSION_NTLM) != 0;
  can.ntlm_as_account = can.ntlm && sspi;
  return can;
}

ProxyLogonScheme NextScheme(unsigned long offered, const LogonAbilities& can, bool has_user,
                            const std::vector<ProxyLogonScheme>& tried) {
  const auto offers = [&](unsigned long bit) { return (offered & bit) != 0; };
  if (offers(CURLAUTH_NEGOTIATE) && can.negotiate && !Tried(tried, ProxyLogonScheme::kNegotiate)) {
    return ProxyLogonScheme::kNegotiate;
  }
  if (offers(CURLAUTH_NTLM) && can.ntlm && (has_user || can.ntlm_as_account) &&
      !Tried(tried, ProxyLogonScheme::kNtlm)) {
    return ProxyLogonScheme::kNtlm;
  }
  const unsigned long others = offered & ~static_cast<unsigned long>(CURLAUTH_BASIC);
  if (offers(CURLAUTH_BASIC) && others == 0 && has_user &&
      !Tried(tried, ProxyLogonScheme::kBasic)) {
    return ProxyLogonScheme::kBasic;
  }
  return ProxyLogonScheme::kNone;
}

unsigned long OfferedBits(const std::vector<std::string>& words) {
  unsigned long bits = 0;
  for (const std::string& word : words) {
    if (ascii::EqualFold(word, "Negotiate")) {
      bits |= CURLAUTH_NEGOTIATE;
    } else if (ascii::EqualFold(word, "NTLM")) {
      bits |= CURLAUTH_NTLM;
    } else if (ascii::EqualFold(word, "Basic")) {
      bits |= CURLAUTH_BASIC;
    } else {
      bits |= kOtherScheme;
    }
  }
  return bits;
}

ProxyLogon::ProxyLogon(bool integrated, const http::WireRequest& request, Memory& memory) {
  if (!integrated || !request.proxy) return;
  const address::Url& proxy = request.proxy->url;
  if (proxy.scheme != "http" && proxy.scheme != "https") return;  // SOCKS: as always
  active_ = true;
  forwarded_ = request.url->scheme == "http";
  proxy_ = &proxy;
  key_ = (forwarded_ ? "forward " : "") + proxy.scheme + "://" + proxy.HostPort();
  memory_ = &memory;
  can_ = LibcurlAbilities();
  if (auto known = memory.find(key_); known != memory.end()) {
    tried_ = known->second.refused;
    known_ = known->second.accepted;
    if (known_) scheme_ = known->second.scheme;
  }
}

http::WireRequest ProxyLogon::Shape(const http::WireRequest& request) const {
  http::WireRequest attempt = request;
  if (!forwarded()) return attempt;
  const auto is = [](const http::Field& field, std::string_view name) {
    return ascii::EqualFold(field.name, name);
  };
  auto credentials =
      std::find_if(attempt.head.begin(), attempt.head.end(),
                   [&](const http::Field& f) { return is(f, "Proxy-Authorization"); });
  if (scheme_ != ProxyLogonScheme::kBasic && credentials != attempt.head.end()) {
    credentials = attempt.head.erase(credentials);
  }
  if (!known_ && attempt.body && !attempt.body->empty()) {
    attempt.head.insert(credentials, http::Field{"Expect", "100-continue"});
  }
  return attempt;
}

CURLcode ProxyLogon::Apply(CURL* easy) const {
  if (!active_ || forwarded_) return CURLE_OK;
  const address::Url& proxy = *proxy_;
  unsigned long scheme = CURLAUTH_BASIC;
  if (scheme_ == ProxyLogonScheme::kNegotiate) scheme = CURLAUTH_NEGOTIATE;
  if (scheme_ == ProxyLogonScheme::kNtlm) scheme = CURLAUTH_NTLM;
  CURLcode rc = curl_easy_setopt(easy, CURLOPT_PROXYAUTH, scheme);
  if (rc != CURLE_OK) return rc;
  if (scheme_ == ProxyLogonScheme::kNone) {
    // No credentials until the proxy has said what it takes.
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, nullptr);
    return curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, nullptr);
  }
  if (proxy.has_user) {
    rc = curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
    if (rc != CURLE_OK) return rc;
    return curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
  }
  // Empty user and password: the running account's own credentials (the
  // Kerberos ticket cache, or the log-on session through SSPI).
  return curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
}

std::string ProxyLogon::ExchangeWord() const {
  if (!active_ || forwarded_) return {};
  if (scheme_ == ProxyLogonScheme::kNtlm) return "NTLM";
  if (scheme_ == ProxyLogonScheme::kNegotiate) return "Negotiate";
  return {};
}

void ProxyLogon::Remember(bool accepted) {
  Known& known = (*memory_)[key_];
  if (accepted) {
    known.accepted = true;
    known.scheme = scheme_;
    return;
  }
  if (!Tried(known.refused, scheme_)) known.refused.push_back(scheme_);
  if (known.accepted && known.scheme == scheme_) known.accepted = false;
}

bool ProxyLogon::Retry(CURL* easy, bool stopped, const std::vector<std::string>& offered) {
  if (!active_ || stopped) return false;
  long code = 0;
  curl_easy_getinfo(easy, forwarded_ ? CURLINFO_RESPONSE_CODE : CURLINFO_HTTP_CONNECTCODE, &code);
  if (code != kProxyAuthRequired) {
    // Let through, or failed for another reason: keep what worked.
    if (forwarded_ ? code != 0 : code / 100 == 2) Remember(true);
    return false;
  }
  for (const std::string& word : offered) AddSchemeWord(offered_, word);
  if (scheme_ != ProxyLogonScheme::kNone) {
    tried_.push_back(scheme_);
    Remember(false);
  }
  const unsigned long bits = OfferedBits(offered_);
  if (forwarded_) {
    if (bits & (CURLAUTH_NEGOTIATE | CURLAUTH_NTLM)) {
      refused_ = true;  // a log-on the forwarded request cannot carry
      return false;
    }
    scheme_ = NextScheme(bits, LogonAbilities{}, proxy_->has_user, tried_);
  } else {
    scheme_ = NextScheme(bits, can_, proxy_->has_user, tried_);
    refused_ = scheme_ == ProxyLogonScheme::kNone;
  }
  if (scheme_ == ProxyLogonScheme::kNone) return false;
  curl_easy_reset(easy);
  return true;
}

std::string ProxyLogon::RefusedCause(const std::string& cause) const {
  std::string tried;
  for (ProxyLogonScheme scheme : tried_) {
    if (!tried.empty()) tried += ", ";
    tried += SchemeName(scheme);
  }
  std::string offered;
  for (const std::string& word : offered_) {
    if (!offered.empty()) offered += ", ";
    offered += word;
  }
  return "proxy log-on refused (tried: " + (tried.empty() ? "none" : tried) +
         "; offered: " + (offered.empty() ? "none" : offered) + "): " + cause;
}

}  // namespace ostrelay::curl
