#include "KorvaniKit/Foundation/CurlLibrary.h"

#include "KorvaniKit/Foundation/Digest.h"
#include "KorvaniKit/Foundation/SharedLibrary.h"

#include <stdexcept>
#include <string>

namespace korvani {

namespace {

CurlLibrary open() {
  // libcurl brings libcrypto with it, and the library loader opens one library at a time:
  // opened first through the digests' own handle, a digest asked for meanwhile on another
  // thread (the match list's profile fingerprint, at start-up) waits for libcrypto alone
  // rather than for all of libcurl's libraries.
  digest::openLibrary();
  const SharedLibrary handle("libcurl.so.4", "network library libcurl");
  CurlLibrary library{};
  handle.find("curl_easy_init", library.easy_init);
  handle.find("curl_easy_cleanup", library.easy_cleanup);
  handle.find("curl_easy_setopt", library.easy_setopt);
  handle.find("curl_easy_getinfo", library.easy_getinfo);
  handle.find("curl_easy_strerror", library.easy_strerror);
  handle.find("curl_multi_init", library.multi_init);
  handle.find("curl_multi_add_handle", library.multi_add_handle);
  handle.find("curl_multi_remove_handle", library.multi_remove_handle);
  handle.find("curl_multi_cleanup", library.multi_cleanup);
  handle.find("curl_multi_perform", library.multi_perform);
  handle.find("curl_multi_poll", library.multi_poll);
  handle.find("curl_multi_wakeup", library.multi_wakeup);
  handle.find("curl_multi_info_read", library.multi_info_read);
  handle.find("curl_url", library.url);
  handle.find("curl_url_cleanup", library.url_cleanup);
  handle.find("curl_url_set", library.url_set);
  handle.find("curl_url_get", library.url_get);
  handle.find("curl_free", library.free);
  decltype(&curl_global_init) globalInit = nullptr;
  handle.find("curl_global_init", globalInit);
  // Once, before any transfer; the static below makes every other thread wait for it.
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) handle.fail("it could not be initialised");
  return library;
}

}  // namespace

const CurlLibrary& CurlLibrary::shared() {
  static const CurlLibrary library = open();
  return library;
}

}  // namespace korvani
