// libcurl, loaded when the first HTTP request is made rather than when the
// program starts. The window's start-up then maps a dozen fewer shared
// libraries before it can open (curl and the TLS, LDAP, SSH and RTMP
// libraries it pulls in), and a page that asks nothing of the network never
// loads them at all.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace kelvara::http {

// The few entry points of libcurl the HTTP client calls.
struct CurlLibrary {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// Loads libcurl and runs its global set-up, once, whichever thread asks
// first; later calls answer the same. The failure text says why the library
// could not be loaded. The library stays loaded until the process ends.
const std::expected<CurlLibrary, std::string>& curl_library();

}  // namespace kelvara::http
