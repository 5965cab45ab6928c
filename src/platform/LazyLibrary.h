#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>

// A shared library opened on first use rather than at start-up: the engines
// (llama.cpp, whisper.cpp, ggml), the program's own modules and their
// dependencies cost the start-up time and memory of a program that may never
// use them.
class LazyLibrary {
 public:
  // `fileName` as the dynamic loader looks it up, e.g. "libllama.so.0".
  explicit LazyLibrary(const char* fileName) : m_fileName(fileName) {}
  // `fileName` in the first of `folders` (asked at the first open) where it
  // exists and opens: a module of the program's own, which the dynamic
  // loader does not know where to find.
  LazyLibrary(const char* fileName, std::function<QStringList()> folders)
      : m_fileName(fileName), m_folders(std::move(folders)) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // Opens the library once; false with the reason when it cannot be.
  bool open(QString* error = nullptr);
  // The file that was opened, once it is.
  QString path() const { return m_path; }
  // A symbol of the library or of one it depends on; null when it has none
  // or cannot be opened.
  void* symbol(const char* name);

  // A function the program cannot do without: a missing one means a library
  // that does not match the headers the program was built with, which
  // nothing can recover from.
  template <typename F>
  F function(const char* name) {
    return reinterpret_cast<F>(required(name));
  }

 private:
  void* required(const char* name);

  const char* m_fileName;
  std::function<QStringList()> m_folders;
  std::once_flag m_once;
  void* m_handle = nullptr;
  QString m_path;
  QString m_error;
};

// Calls `fn` of `library` through a pointer looked up once per call site,
// with the type the header declares, e.g. LAZY_CALL(llama, llama_decode)(ctx, batch).
#define LAZY_CALL(library, fn)                                            \
  ([]() {                                                                 \
    static const auto address = (library).function<decltype(&::fn)>(#fn); \
    return address;                                                       \
  }())
