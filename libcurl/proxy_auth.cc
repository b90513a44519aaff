#include "libcurl/proxy_auth.h"

#include <algorithm>

namespace ostrelay::http {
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

std::string SchemeNames(unsigned long offered) {
  std::string names;
  const std::pair<unsigned long, const char*> known[] = {{CURLAUTH_NEGOTIATE, "Negotiate"},
                                                         {CURLAUTH_NTLM, "NTLM"},
                                                         {CURLAUTH_BASIC, "Basic"},
                                                         {CURLAUTH_DIGEST, "Digest"}};
  for (const auto& [bit, name] : known) {
    if (!(offered & bit)) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return names.empty() ? "none" : names;
}

ProxyLogon::ProxyLogon(bool integrated, const WireRequest& request, Memory& memory) {
  if (!integrated || !request.proxy || request.url->scheme != "https") return;
  const Url& proxy = request.proxy->url;
  if (proxy.scheme != "http" && proxy.scheme != "https") return;  // SOCKS: as always
  active_ = true;
  proxy_ = &proxy;
  key_ = proxy.scheme + "://" + proxy.HostPort();
  memory_ = &memory;
  can_ = LibcurlAbilities();
  if (auto known = memory.find(key_); known != memory.end()) scheme_ = known->second;
}

CURLcode ProxyLogon::Apply(CURL* easy) const {
  if (!active_) return CURLE_OK;
  const Url& proxy = *proxy_;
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

bool ProxyLogon::Retry(CURL* easy, bool stopped) {
  if (!active_ || stopped) return false;
  long connect_code = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (connect_code != kProxyAuthRequired) {
    // The tunnel stood, or failed for another reason: keep what worked.
    if (scheme_ != ProxyLogonScheme::kNone && connect_code / 100 == 2) (*memory_)[key_] = scheme_;
    return false;
  }
  long offered = 0;
  curl_easy_getinfo(easy, CURLINFO_PROXYAUTH_AVAIL, &offered);
  offered_ |= static_cast<unsigned long>(offered);
  if (scheme_ != ProxyLogonScheme::kNone) {
    tried_.push_back(scheme_);
    memory_->erase(key_);
  }
  scheme_ = NextScheme(offered_, can_, proxy_->has_user, tried_);
  if (scheme_ == ProxyLogonScheme::kNone) {
    refused_ = true;
    return false;
  }
  curl_easy_reset(easy);
  return true;
}

std::string ProxyLogon::RefusedCause(const std::string& cause) const {
  std::string tried;
  for (ProxyLogonScheme scheme : tried_) {
    if (!tried.empty()) tried += ", ";
    tried += SchemeName(scheme);
  }
  if (tried.empty()) tried = "none";
  return "proxy log-on refused (tried: " + tried + "; offered: " + SchemeNames(offered_) +
         "): " + cause;
}

}  // namespace ostrelay::http
