#pragma once

#include <curl/curl.h>

namespace korvani {

// libcurl, opened at its first use rather than linked. Linked, it and what it pulls in
// (GnuTLS, Kerberos, LDAP, SSH, IDN, ...) are mapped and relocated at every start of the
// app, before its first window, while only the update check and the address checks of
// the release feed use it. The header gives the types; the functions come from here.
struct CurlLibrary {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_multi_init) multi_init;
  decltype(&curl_multi_add_handle) multi_add_handle;
  decltype(&curl_multi_remove_handle) multi_remove_handle;
  decltype(&curl_multi_cleanup) multi_cleanup;
  decltype(&curl_multi_perform) multi_perform;
  decltype(&curl_multi_poll) multi_poll;
  decltype(&curl_multi_wakeup) multi_wakeup;
  decltype(&curl_multi_info_read) multi_info_read;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;

  // The library, opened and globally initialised once per process, from any thread.
  // Throws std::runtime_error, whose text is a sentence for the user, when it cannot be
  // opened; the next call tries again.
  static const CurlLibrary& shared();
};

}  // namespace korvani
