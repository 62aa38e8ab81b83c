/*
 * Opens a library in the constructor, looks up its entries later, and reports both failures
 * through fail.
 */
#include "KorvaniKit/Foundation/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace korvani {

SharedLibrary::SharedLibrary(const char* file, std::string what) : what_(std::move(what)) {
  // RTLD_NOW resolves functions here, so an unresolved one fails now rather than at its first
  // call.
  handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) fail(dlerror());
}

void SharedLibrary::fail(const std::string& why) const {
  throw std::runtime_error("The " + what_ + " could not be loaded (" + why + ").");
}

void* SharedLibrary::symbol(const char* name) const {
  void* found = dlsym(handle_, name);
  if (!found) fail(std::string(name) + " is missing from it");
  return found;
}

}  // namespace korvani
