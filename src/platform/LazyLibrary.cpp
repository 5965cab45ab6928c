/*
 * Opens a shared library at most once, through the loader's own search or from the first given
 * folder where the file exists and opens. symbol() returns null when it fails, while required()
 * prints the reason and aborts.
 */
#include "platform/LazyLibrary.h"

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>

namespace {
QString loaderError() { return QString::fromLocal8Bit(::dlerror()); }

[[noreturn]] void fail(const char* library, const char* name, const QString& why) {
  std::fprintf(stderr, "%s: %s is missing: %s\n", library, name, qPrintable(why));
  std::abort();
}
}  // namespace

bool LazyLibrary::open(QString* error) {
  // call_once makes the first attempt final: a failed open is never retried, and later calls only
  // read the stored handle and error.
  std::call_once(m_once, [this] {
    if (!m_folders) {
      m_handle = ::dlopen(m_fileName, RTLD_NOW | RTLD_LOCAL);
      if (m_handle)
        m_path = QString::fromLocal8Bit(m_fileName);
      else
        m_error = loaderError();
      return;
    }
    const QString name = QString::fromLocal8Bit(m_fileName);
    for (const QString& folder : m_folders()) {
      const QString place = QDir(folder).filePath(name);
      if (!QFile::exists(place)) continue;
      m_handle = ::dlopen(QFile::encodeName(place).constData(), RTLD_NOW | RTLD_LOCAL);
      if (m_handle) {
        m_path = place;
        return;
      }
      // A copy that fails to open does not stop the search; only the last loader error is kept.
      m_error = loaderError();
    }
    if (m_error.isEmpty()) m_error = name + QStringLiteral(" was not found");
  });
  if (!m_handle && error) *error = m_error;
  return m_handle != nullptr;
}

void* LazyLibrary::symbol(const char* name) { return open() ? ::dlsym(m_handle, name) : nullptr; }

void* LazyLibrary::required(const char* name) {
  QString why;
  if (!open(&why)) fail(m_fileName, name, why);
  void* address = ::dlsym(m_handle, name);
  if (!address) fail(m_fileName, name, loaderError());
  return address;
}
