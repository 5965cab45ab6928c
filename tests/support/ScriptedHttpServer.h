#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QThread>
#include <QUrl>
#include <functional>

class QTcpServer;
class QTcpSocket;

// One answer the test server gives: status, headers and a body sent in parts,
// each after its own delay. `cut` closes the connection after the parts while
// the announced body is still incomplete. From part `heldFrom` on, the rest
// (the cut included) waits for ScriptedHttpServer::release().
struct ScriptedResponse {
  enum class Framing { ContentLength, Chunked, UntilClose };

  int status = 200;
  QByteArray reason = "OK";
  QList<QPair<QByteArray, QByteArray>> headers;
  QList<QByteArray> chunks;
  QList<int> delaysMs;  // before each part; missing entries mean no delay
  Framing framing = Framing::ContentLength;
  bool cut = false;
  int heldFrom = -1;

  static ScriptedResponse json(const QByteArray& body, int status = 200);
  static ScriptedResponse text(const QByteArray& body, int status = 200);
  // A server-sent-events answer: one part per entry, chunked.
  static ScriptedResponse events(const QList<QByteArray>& parts, int delayMs = 0);
  QByteArray body() const;
};

struct RecordedRequest {
  QByteArray method;
  QByteArray target;                     // path with query, as sent
  QMap<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
  QByteArray path() const {
    return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
  }
};

// A scripted HTTP/1.1 server on 127.0.0.1, running on its own thread so that
// the code under test may block or spin its own loops. It records every
// request it receives.
class ScriptedHttpServer : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  ScriptedHttpServer();
  ~ScriptedHttpServer() override;

  QUrl url() const;  // http://127.0.0.1:<port>
  quint16 port() const { return m_port; }

  // Answers requests whose method and target (path and query) match exactly.
  void on(const QByteArray& method, const QByteArray& target, const ScriptedResponse& response);
  // Answers every request that no route matches.
  void setHandler(Handler handler);

  QList<RecordedRequest> requests() const;
  int requestCount() const;
  // Waits (spinning the caller's event loop) until at least n requests arrived.
  bool waitForRequests(int n, int timeoutMs = 5000) const;
  // Lets the held parts of every answer go, those held later included.
  void release();
  bool isReleased() const;

 signals:
  void released();

 private:
  void startListening();
  void onConnection(QTcpSocket* socket);
  void serve(QTcpSocket* socket, const RecordedRequest& request);

  QThread m_thread;
  QTcpServer* m_server = nullptr;
  quint16 m_port = 0;
  mutable QMutex m_mutex;
  QMap<QPair<QByteArray, QByteArray>, ScriptedResponse> m_routes;
  Handler m_handler;
  QList<RecordedRequest> m_requests;
  bool m_released = false;
};
