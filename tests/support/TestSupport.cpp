/*
 * Test helpers that run real tools. One builds a small model file with an external program; the
 * other runs llama-server on a loopback port until its health check answers. Both merge the
 * child's output channels so a failure can be shown. LlamaServer owns its process and stops it
 * when destroyed, politely first and then by force.
 */
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QThread>
#include <cstdio>

namespace TestSupport {

QString makeTinyGguf(const QString& dir, const QString& name, const QStringList& extraArgs) {
  const QString path = dir + QLatin1Char('/') + name;
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(CN_MAKE_TINY_GGUF), QStringList{QStringLiteral("--out"), path} + extraArgs);
  // The tool gets two minutes. On a timeout, a crash or a nonzero exit, the merged output is
  // printed and the empty path tells the caller it failed.
  if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "make-tiny-gguf failed: %s\n", p.readAll().constData());
    return {};
  }
  return path;
}

QString highlightJsDir() { return QStringLiteral(CN_HLJS_DIR); }

quint16 freePort() {
  QTcpServer s;
  // Port 0 lets the system pick a free port. The server closes when s goes out of scope, so
  // another process could take the port before it is used.
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

LlamaServer::~LlamaServer() {
  if (m_process && m_process->state() != QProcess::NotRunning) {
    m_process->terminate();
    // terminate asks the server to stop, and after five seconds it is killed. The last wait gives
    // the killed process time to end.
    if (!m_process->waitForFinished(5000)) m_process->kill();
    m_process->waitForFinished(2000);
  }
}

QString LlamaServer::log() const { return m_process ? QString::fromUtf8(m_process->readAll()) : QString(); }

bool LlamaServer::start(const QString& modelPath, const QStringList& extraArgs, int timeoutMs) {
  const quint16 port = freePort();
  m_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
  m_process = std::make_unique<QProcess>();
  m_process->setProcessChannelMode(QProcess::MergedChannels);
  m_process->start(
      QStringLiteral(CN_LLAMA_SERVER),
      QStringList{QStringLiteral("-m"), modelPath, QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                  QStringLiteral("--port"), QString::number(port), QStringLiteral("-t"), QStringLiteral("2"),
                  QStringLiteral("-c"), QStringLiteral("1024"), QStringLiteral("--no-webui")} +
          extraArgs);
  if (!m_process->waitForStarted(10000)) return false;

  QNetworkAccessManager nam;
  QDeadlineTimer deadline(timeoutMs);
  // Polls /health every 100 ms. A process that has exited fails at once, and status 200 means
  // ready. Any other answer retries until the deadline, including a refused connection, whose
  // missing status reads as 0.
  while (!deadline.hasExpired()) {
    if (m_process->state() == QProcess::NotRunning) return false;
    QNetworkReply* reply = nam.get(QNetworkRequest(m_url.resolved(QUrl(QStringLiteral("/health")))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    if (status == 200) return true;
    QThread::msleep(100);
  }
  return false;
}

}  // namespace TestSupport
