/*
 * Loads libcurl at run time with dlopen and fills a table of function pointers. curl_library runs
 * the load once and keeps its result, the table or a failure text, for the life of the process.
 */
#include "core/curl_library.h"

#include <dlfcn.h>

#include <cstring>

namespace kelvara::http {
namespace {

// The shared library the curl headers were written for (Debian's libcurl4).
constexpr const char* kCurlSoname = "libcurl.so.4";

std::string loader_error() {
  const char* text = ::dlerror();
  // dlerror may have no text pending, hence the fallback.
  return text ? text : "unknown error";
}

template <class Function>
bool resolve(void* library, const char* name, Function& function, std::string& missing) {
  void* symbol = ::dlsym(library, name);
  if (!symbol) {
    missing = name;
    return false;
  }
  static_assert(sizeof function == sizeof symbol);
  // A void* cannot be cast to a function pointer in standard C++, so its bytes are copied; the
  // static_assert makes sure the two sizes match.
  std::memcpy(&function, &symbol, sizeof function);
  return true;
}

std::expected<CurlLibrary, std::string> load() {
  // RTLD_NOW binds every symbol at load time, so one that cannot be resolved fails here;
  // RTLD_LOCAL keeps curl's symbols out of the global lookup.
  void* library = ::dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::unexpected("libcurl could not be loaded: " + loader_error());
  CurlLibrary curl{};
  std::string missing;
  // The && chain stops at the first absent symbol, so missing names only that one.
  const bool complete = resolve(library, "curl_easy_init", curl.easy_init, missing) &&
                        resolve(library, "curl_easy_cleanup", curl.easy_cleanup, missing) &&
                        resolve(library, "curl_easy_reset", curl.easy_reset, missing) &&
                        resolve(library, "curl_easy_setopt", curl.easy_setopt, missing) &&
                        resolve(library, "curl_easy_perform", curl.easy_perform, missing) &&
                        resolve(library, "curl_easy_getinfo", curl.easy_getinfo, missing) &&
                        resolve(library, "curl_easy_strerror", curl.easy_strerror, missing) &&
                        resolve(library, "curl_slist_append", curl.slist_append, missing) &&
                        resolve(library, "curl_slist_free_all", curl.slist_free_all, missing);
  if (!complete) return std::unexpected("libcurl could not be loaded: no " + missing);
  // curl_global_init is resolved apart from the table because only this function calls it.
  CURLcode (*global_init)(long) = nullptr;
  if (!resolve(library, "curl_global_init", global_init, missing)) {
    return std::unexpected("libcurl could not be loaded: no " + missing);
  }
  // A failed global set-up shows as curl_easy_init giving no handle.
  (void)global_init(CURL_GLOBAL_DEFAULT);
  return curl;
}

}  // namespace

const std::expected<CurlLibrary, std::string>& curl_library() {
  // curl_global_init is not thread-safe; the function-local static runs it
  // once, on whichever thread makes the first request.
  static const std::expected<CurlLibrary, std::string> library = load();
  return library;
}

}  // namespace kelvara::http
