#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

namespace TestSupport {

// Writes a tiny random llama model with make-tiny-gguf into `dir` and returns
// its path, or an empty text when the tool failed (its output is printed).
QString makeTinyGguf(const QString& dir, const QString& name = QStringLiteral("tiny.gguf"),
                     const QStringList& extraArgs = {});

// The installed highlight.js package folder.
QString highlightJsDir();

// llama-server on 127.0.0.1 serving one model; stopped on destruction.
class LlamaServer {
 public:
  ~LlamaServer();
  // Starts and waits until the server answers /health; false on failure.
  bool start(const QString& modelPath, const QStringList& extraArgs = {}, int timeoutMs = 60000);
  QUrl url() const { return m_url; }
  QString log() const;

 private:
  std::unique_ptr<QProcess> m_process;
  QUrl m_url;
};

// A free TCP port on 127.0.0.1 at the moment of asking.
quint16 freePort();

}  // namespace TestSupport
