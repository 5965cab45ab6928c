/*
 * Serves scripted HTTP/1.1 answers from its own thread. The constructor starts that thread and
 * creates the listening QTcpServer on it. Each connection buffers bytes until a whole request
 * (head plus Content-Length body) is parsed, then serve records it and picks an answer: an exact
 * route, else the handler, else a 404. The head is written at once, and a PartSender then writes
 * the parts one by one, stopping at heldFrom until released is emitted. Routes, handler, recorded
 * requests and the released flag are shared with the test thread under m_mutex.
 */
#include "ScriptedHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace {
// Writes one response's parts in turn; lives as long as its socket.
class PartSender : public QObject {
 public:
  PartSender(QTcpSocket* socket, ScriptedResponse r, const ScriptedHttpServer* server)
      : QObject(socket), m_socket(socket), m_r(std::move(r)), m_server(server) {}

  // Only the part at heldFrom can wait, and only while release has not happened. Any other part is
  // scheduled after its delay, which is 0 when delaysMs is shorter than chunks. Each part is
  // scheduled only after the one before it was written, so the order holds.
  void next(int i) {
    if (i == m_r.heldFrom && !m_server->isReleased()) {
      // Listening before looking again, so a release in between is not missed.
      connect(m_server, &ScriptedHttpServer::released, this, [this, i] { resume(i); });
      if (m_server->isReleased()) resume(i);
      return;
    }
    QTimer::singleShot(m_r.delaysMs.value(i, 0), this, [this, i] { send(i); });
  }

 private:
  void send(int i) {
    if (i < m_r.chunks.size()) {
      const QByteArray& part = m_r.chunks[i];
      if (m_r.framing == ScriptedResponse::Framing::Chunked) {
        // In chunked framing an empty part is skipped, since a zero-size chunk would end the body
        // early. A 10-byte part goes out as "a\r\n", the part, then "\r\n".
        if (!part.isEmpty()) m_socket->write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
      } else {
        m_socket->write(part);
      }
      m_socket->flush();
      next(i + 1);
      return;
    }
    // After the last part, a cut or until-close answer closes the connection. Chunked framing ends
    // with the zero chunk. A plain Content-Length answer keeps the connection open for further
    // requests.
    if (m_r.cut || m_r.framing == ScriptedResponse::Framing::UntilClose) {
      m_socket->flush();
      m_socket->disconnectFromHost();
    } else if (m_r.framing == ScriptedResponse::Framing::Chunked) {
      m_socket->write("0\r\n\r\n");
      m_socket->flush();
    }
    // The sender is a child of the socket, so it also goes if the socket is deleted first.
    deleteLater();
  }

  void resume(int i) {
    // The released signal and the second isReleased check in next can both resume the same part.
    // Clearing heldFrom turns the second call into a no-op.
    if (m_r.heldFrom < 0) return;  // already resumed
    disconnect(m_server, &ScriptedHttpServer::released, this, nullptr);
    m_r.heldFrom = -1;
    next(i);
  }

  QTcpSocket* m_socket;
  ScriptedResponse m_r;
  const ScriptedHttpServer* m_server;
};
}  // namespace

ScriptedResponse ScriptedResponse::json(const QByteArray& body, int status) {
  ScriptedResponse r;
  r.status = status;
  // Any status other than 200 gets the generic reason "Status".
  r.reason = status == 200 ? "OK" : "Status";
  r.headers = {{"Content-Type", "application/json"}};
  r.chunks = {body};
  return r;
}

ScriptedResponse ScriptedResponse::text(const QByteArray& body, int status) {
  ScriptedResponse r = json(body, status);
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  return r;
}

ScriptedResponse ScriptedResponse::events(const QList<QByteArray>& parts, int delayMs) {
  ScriptedResponse r;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.chunks = parts;
  // The first part goes out at once and each later part after delayMs.
  for (int i = 0; i < parts.size(); ++i) r.delaysMs << (i == 0 ? 0 : delayMs);
  r.framing = Framing::Chunked;
  return r;
}

QByteArray ScriptedResponse::body() const {
  QByteArray all;
  for (const QByteArray& c : chunks) all += c;
  return all;
}

ScriptedHttpServer::ScriptedHttpServer() {
  m_thread.setObjectName(QStringLiteral("scripted-http"));
  m_thread.start();
  // Create the listening socket on the server thread and wait until it listens.
  QObject context;
  context.moveToThread(&m_thread);
  QMetaObject::invokeMethod(
      &context, [this] { startListening(); }, Qt::BlockingQueuedConnection);
}

ScriptedHttpServer::~ScriptedHttpServer() {
  QObject context;
  context.moveToThread(&m_thread);
  // The QTcpServer is deleted on the thread that owns it, before that thread stops.
  QMetaObject::invokeMethod(
      &context,
      [this] {
        delete m_server;
        m_server = nullptr;
      },
      Qt::BlockingQueuedConnection);
  m_thread.quit();
  m_thread.wait();
}

void ScriptedHttpServer::startListening() {
  m_server = new QTcpServer();
  if (!m_server->listen(QHostAddress::LocalHost, 0)) qFatal("test server cannot listen");
  m_port = m_server->serverPort();
  // With m_server as the context, connections are taken on the server thread.
  QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
    while (QTcpSocket* s = m_server->nextPendingConnection()) onConnection(s);
  });
}

QUrl ScriptedHttpServer::url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }

void ScriptedHttpServer::on(const QByteArray& method, const QByteArray& target, const ScriptedResponse& r) {
  QMutexLocker lock(&m_mutex);
  m_routes.insert({method, target}, r);
}

void ScriptedHttpServer::setHandler(Handler handler) {
  QMutexLocker lock(&m_mutex);
  m_handler = std::move(handler);
}

QList<RecordedRequest> ScriptedHttpServer::requests() const {
  QMutexLocker lock(&m_mutex);
  return m_requests;
}

int ScriptedHttpServer::requestCount() const {
  QMutexLocker lock(&m_mutex);
  return int(m_requests.size());
}

bool ScriptedHttpServer::waitForRequests(int n, int timeoutMs) const {
  QDeadlineTimer deadline(timeoutMs);
  // Between checks the caller's event loop is spun, so code under test on that thread keeps
  // sending.
  while (requestCount() < n) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

void ScriptedHttpServer::release() {
  {
    QMutexLocker lock(&m_mutex);
    // The flag is set before the signal, so a sender that connects after the emit still sees it in
    // its second check.
    m_released = true;
  }
  emit released();
}

bool ScriptedHttpServer::isReleased() const {
  QMutexLocker lock(&m_mutex);
  return m_released;
}

void ScriptedHttpServer::onConnection(QTcpSocket* socket) {
  // The buffer is shared by the readyRead slot and keeps partial bytes from one read to the next.
  auto buffer = std::make_shared<QByteArray>();
  QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
    *buffer += socket->readAll();
    // Several pipelined requests in one read are served in turn. The loop returns while the head
    // or the body is incomplete.
    for (;;) {
      const int headerEnd = buffer->indexOf("\r\n\r\n");
      if (headerEnd < 0) return;
      RecordedRequest req;
      const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
      const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
      req.method = first.value(0);
      req.target = first.value(1);
      for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
          req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
      }
      const int length = req.headers.value("content-length", "0").toInt();
      // With the head ending at offset 100 and "content-length: 20", the request is complete once
      // 124 bytes are buffered.
      if (buffer->size() < headerEnd + 4 + length) return;
      req.body = buffer->mid(headerEnd + 4, length);
      buffer->remove(0, headerEnd + 4 + length);
      serve(socket, req);
    }
  });
}

void ScriptedHttpServer::serve(QTcpSocket* socket, const RecordedRequest& req) {
  ScriptedResponse r;
  {
    QMutexLocker lock(&m_mutex);
    m_requests << req;
    const auto it = m_routes.constFind({req.method, req.target});
    if (it != m_routes.constEnd()) {
      r = *it;
    } else if (m_handler) {
      // The handler is copied and the lock released before the call, so a handler may call on,
      // requests or setHandler without deadlock.
      Handler h = m_handler;
      lock.unlock();
      r = h(req);
    } else {
      r = ScriptedResponse::text("not found", 404);
      r.reason = "Not Found";
    }
  }

  QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
  for (const auto& h : r.headers) head += h.first + ": " + h.second + "\r\n";
  const QByteArray body = r.body();
  switch (r.framing) {
    case ScriptedResponse::Framing::ContentLength:
      // With cut set, 1000 more bytes are announced than sent, so the client sees the connection
      // end mid-body.
      head += "Content-Length: " + QByteArray::number(body.size() + (r.cut ? 1000 : 0)) + "\r\n";
      break;
    case ScriptedResponse::Framing::Chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case ScriptedResponse::Framing::UntilClose:
      head += "Connection: close\r\n";
      break;
  }
  head += "\r\n";
  socket->write(head);

  // The parts go out one after another, each after its delay, on this thread.
  auto* sender = new PartSender(socket, r, this);
  sender->next(0);
}
