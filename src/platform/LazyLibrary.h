#pragma once

#include <dlfcn.h>

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <mutex>

// A shared library opened on first use rather than at start-up: the engines
// (llama.cpp, whisper.cpp, ggml) and their dependencies cost the start-up
// time and memory of a program that may never run a local model.
class LazyLibrary {
 public:
  // `fileName` as the dynamic loader looks it up, e.g. "libllama.so.0".
  explicit LazyLibrary(const char* fileName) : m_fileName(fileName) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Opens the library once; false with the loader's reason when it cannot be.
  bool open(QString* error = nullptr) {
    std::call_once(m_once, [this] {
      m_handle = ::dlopen(m_fileName, RTLD_NOW | RTLD_LOCAL);
      if (!m_handle) m_error = QString::fromLocal8Bit(::dlerror());
    });
    if (!m_handle && error) *error = m_error;
    return m_handle != nullptr;
  }

  // A function of the library or of a library it depends on. A missing one
  // means a library that does not match the headers the program was built
  // with, which nothing can recover from.
  template <typename F>
  F function(const char* name) {
    QString error;
    if (!open(&error)) fail(name, error);
    void* address = ::dlsym(m_handle, name);
    if (!address) fail(name, QString::fromLocal8Bit(::dlerror()));
    return reinterpret_cast<F>(address);
  }

 private:
  [[noreturn]] void fail(const char* name, const QString& why) const {
    std::fprintf(stderr, "%s: %s is missing: %s\n", m_fileName, name, qPrintable(why));
    std::abort();
  }

  const char* m_fileName;
  std::once_flag m_once;
  void* m_handle = nullptr;
  QString m_error;
};

// Calls `fn` of `library` through a pointer looked up once per call site,
// with the type the header declares, e.g. LAZY_CALL(llama, llama_decode)(ctx, batch).
#define LAZY_CALL(library, fn)                                            \
  ([]() {                                                                 \
    static const auto address = (library).function<decltype(&::fn)>(#fn); \
    return address;                                                       \
  }())
