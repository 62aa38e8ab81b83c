#pragma once

#include <stdexcept>
#include <string>

namespace korvani {

// A shared library opened at run time instead of linked, for libraries only some features
// use: linked, each is mapped and relocated at every start of the app. The library stays
// loaded for the life of the process, like a linked one. Failures throw
// std::runtime_error: "The <what> could not be loaded (<why>)."
class SharedLibrary {
 public:
  // `file` is a name the dynamic loader finds or a path; `what` names the library for the
  // user ("network library libcurl").
  SharedLibrary(const char* file, std::string what);

  // Sets `function` to the entry `name`.
  template <typename F>
  void find(const char* name, F& function) const {
    function = reinterpret_cast<F>(symbol(name));
  }

  [[noreturn]] void fail(const std::string& why) const;

 private:
  void* symbol(const char* name) const;

  void* handle_ = nullptr;
  std::string what_;
};

}  // namespace korvani
