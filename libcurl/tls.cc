/*
 * Sets the same verification and version options for the server and an https proxy.
 */
#include "libcurl/tls.h"

namespace ostrelay::curl {

CURLcode SetVerification(CURL* curl, long versions) {
  // The list is built before the loop starts, so all six calls run even when one fails.
  for (CURLcode rc : {
           curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L),
           curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L),
           curl_easy_setopt(curl, CURLOPT_SSLVERSION, versions),
           curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L),
           curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L),
           curl_easy_setopt(curl, CURLOPT_PROXY_SSLVERSION, versions),
       }) {
    if (rc != CURLE_OK) return rc;
  }
  return CURLE_OK;
}

}  // namespace ostrelay::curl
