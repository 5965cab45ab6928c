/*
 * Lets one process per settings store run, and lets a later start ask it to show the panel. The
 * socket path comes from a hash of the store path inside the given folder, and a lock file beside
 * it decides who serves. claim loops: it takes the lock and serves, or it connects, sends a show
 * line with the time stamp and waits for the shown reply. It retries every 50 ms until the
 * deadline passes. serve answers each well-formed line by emitting showRequested, and the
 * destructor closes the server and unlocks only when this instance served.
 */
#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>

#include "platform/Diagnostics.h"

namespace {
const QByteArray kShow = "show ";
const QByteArray kShown = "shown\n";

QString baseName(const QString& storeFile) {
  const QByteArray hash =
      QCryptographicHash::hash(QDir::cleanPath(storeFile).toUtf8(), QCryptographicHash::Sha1);
  // The cleaned path makes spellings such as "a//b" and "a/b" name the same socket; 16 hex digits
  // keep 64 bits of the SHA-1.
  return QStringLiteral("chatnivolt-") + QString::fromLatin1(hash.toHex().left(16));
}
}  // namespace

SingleInstance::SingleInstance(const QString& storeFile, const QString& folder, QObject* parent)
    : QObject(parent),
      m_socketPath(QDir(folder).filePath(baseName(storeFile))),
      m_lock(m_socketPath + QStringLiteral(".lock")) {
  // Never stale by age: only a lock whose process is gone is taken over.
  m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() {
  if (m_server) {
    m_server->close();
    m_lock.unlock();
  }
}

quint32 SingleInstance::launchTimestamp() {
  // Launchers that follow the startup-notification rules end the id with "_TIME<server time>".
  const QString id = qEnvironmentVariable("DESKTOP_STARTUP_ID");
  const int at = id.lastIndexOf(QLatin1String("_TIME"));
  // For "x_TIME12345", lastIndexOf gives 1 and mid(6) yields 12345; without "_TIME", or with a
  // non-numeric tail, the result is 0.
  return at < 0 ? 0 : id.mid(at + 5).toUInt();
}

SingleInstance::Role SingleInstance::claim(quint32 timestamp, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    // Returns at once; a lock left by a dead process is removed and taken here.
    if (m_lock.tryLock(0)) {
      serve();
      return m_server ? Role::first : Role::failed;
    }
    // Any other error, such as the lock being held by a live process, falls through to asking that
    // process.
    if (m_lock.error() == QLockFile::PermissionError || m_lock.error() == QLockFile::UnknownError) {
      printLine(
          QStringLiteral("Cannot take the lock %1, so ChatNivolt does not start").arg(m_lock.fileName()));
      return Role::failed;
    }
    // Held by a running instance; it may not be listening yet.
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (socket.waitForConnected(int(qMin<qint64>(500, deadline.remainingTime())))) {
      socket.write(kShow + QByteArray::number(timestamp) + '\n');
      socket.flush();
      // Waits until a whole line has arrived, or stops when a wait fails or the deadline runs out.
      while (!socket.canReadLine() && socket.waitForReadyRead(int(deadline.remainingTime()))) {
      }
      // No reply, or any other reply, falls through to another try.
      if (socket.readLine() == kShown) return Role::handedOver;
    }
    if (deadline.hasExpired()) {
      printLine(QStringLiteral("ChatNivolt is already running but does not answer, so this start ends"));
      return Role::failed;
    }
    // Gives an instance that holds the lock but is not listening yet time to start.
    QThread::msleep(50);
  }
}

void SingleInstance::serve() {
  m_server = std::make_unique<QLocalServer>();
  // Restricts the socket to the same user.
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file left by an instance that died; the lock says nobody uses it.
  QLocalServer::removeServer(m_socketPath);
  if (!m_server->listen(m_socketPath)) {
    printLine(QStringLiteral("Cannot listen on %1 (%2), so ChatNivolt does not start")
                  .arg(m_socketPath, m_server->errorString()));
    m_server.reset();
    m_lock.unlock();
    return;
  }
  connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // A partial line waits for the next readyRead.
        if (!socket->canReadLine()) return;
        const QByteArray line = socket->readLine().trimmed();
        if (!line.startsWith(kShow.trimmed())) {
          socket->disconnectFromServer();
          return;
        }
        // "show 4711" yields mid(5) "4711", so 4711 is emitted; a missing or non-numeric number
        // gives 0.
        emit showRequested(line.mid(kShow.size()).toUInt());
        socket->write(kShown);
        socket->disconnectFromServer();
      });
    }
  });
}
