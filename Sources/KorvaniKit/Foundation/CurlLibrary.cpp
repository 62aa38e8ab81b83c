#include "KorvaniKit/Foundation/CurlLibrary.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace korvani {

namespace {

[[noreturn]] void unavailable(const std::string& detail) {
  throw std::runtime_error("The network library libcurl could not be loaded (" + detail + ").");
}

template <typename F>
void find(void* handle, const char* name, F& function) {
  void* symbol = dlsym(handle, name);
  if (!symbol) unavailable(std::string(name) + " is missing from it");
  function = reinterpret_cast<F>(symbol);
}

CurlLibrary open() {
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!handle) unavailable(dlerror());
  CurlLibrary library{};
  find(handle, "curl_easy_init", library.easy_init);
  find(handle, "curl_easy_cleanup", library.easy_cleanup);
  find(handle, "curl_easy_setopt", library.easy_setopt);
  find(handle, "curl_easy_getinfo", library.easy_getinfo);
  find(handle, "curl_easy_strerror", library.easy_strerror);
  find(handle, "curl_multi_init", library.multi_init);
  find(handle, "curl_multi_add_handle", library.multi_add_handle);
  find(handle, "curl_multi_remove_handle", library.multi_remove_handle);
  find(handle, "curl_multi_cleanup", library.multi_cleanup);
  find(handle, "curl_multi_perform", library.multi_perform);
  find(handle, "curl_multi_poll", library.multi_poll);
  find(handle, "curl_multi_wakeup", library.multi_wakeup);
  find(handle, "curl_multi_info_read", library.multi_info_read);
  find(handle, "curl_url", library.url);
  find(handle, "curl_url_cleanup", library.url_cleanup);
  find(handle, "curl_url_set", library.url_set);
  find(handle, "curl_url_get", library.url_get);
  find(handle, "curl_free", library.free);
  decltype(&curl_global_init) globalInit = nullptr;
  find(handle, "curl_global_init", globalInit);
  // Once, before any transfer; the static below makes every other thread wait for it.
  if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) unavailable("it could not be initialised");
  // The handle stays open for the life of the process, like a linked library.
  return library;
}

}  // namespace

const CurlLibrary& CurlLibrary::shared() {
  static const CurlLibrary library = open();
  return library;
}

}  // namespace korvani
