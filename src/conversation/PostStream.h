#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

#include "conversation/FennickError.h"

class StreamTransfer;

// What one prompt request asks for.
struct NivoltPromptRequest {
  // The model a request names while no model has been chosen.
  static inline const QString defaultModel = QStringLiteral("gpt-4o-mini-2024-07-18");
  std::optional<QString> model;
  std::optional<QString> prompt;
  std::optional<QString> previousAnswer;  // the answer before; the stored history decides the form
};

// What one event of the answer stream carries: a piece of the answer, or an
// event without text.
struct StreamResult {
  enum class Kind { token, skip };
  Kind kind = Kind::skip;
  QString text;
  bool operator==(const StreamResult& o) const { return kind == o.kind && text == o.text; }
};

// Sends one prompt to the Nivolt chat-completions API and hands the answer
// back chunk by chunk, on the thread that created it (the GUI thread); the
// transfer itself runs on the network thread, with its own access manager.
class PostStream : public QObject {
  Q_OBJECT
 public:
  explicit PostStream(QObject* parent = nullptr);
  ~PostStream() override;

  // Builds the request; the transfer starts at the first start().
  void postNivoltPrompt(const NivoltPromptRequest& request);
  // Starts the transfer; no effect while it runs or after it ended.
  void start();
  // Stops the transfer; nothing more is emitted.
  void cancel();
  bool isRunning() const;
  // Started, and still waiting for the key store's answer.
  bool isAwaitingKey() const { return m_awaitingKey && !m_cancelled; }
  // Bytes of the answer on their way to this thread; the transfer stops
  // reading while about a megabyte waits, so a flood stays with the server.
  qint64 backlog() const;

  // Milliseconds without data after which the transfer fails (60 s).
  void setTimeoutInterval(int ms) { m_timeoutMs = ms; }

  // The JSON body: only the prompt while the stored history holds no more
  // than it, else the stored history.
  static QByteArray requestBody(const NivoltPromptRequest& request);
  // The same in shared pieces, put together on the stream thread.
  static QByteArrayList requestBodyPieces(const NivoltPromptRequest& request);
  // One event's data: a token, a skip marker, or nothing.
  static std::optional<StreamResult> decodeEvent(const QByteArray& data);
  // The message of an event that reports an error in place of an answer
  // ("error" as an object with a "message", or as a text), or nothing.
  static std::optional<QString> errorOfEvent(const QByteArray& data);
  // A readable message out of a body that is not an event stream: the error
  // text of a JSON answer, the title or text of an HTML page, or the text;
  // shortened and on one line.
  static QString serverMessage(const QByteArray& body);

  const QString BASE_URL;

 signals:
  void received(const QByteArray& chunk);
  void finished();
  void failed(const FennickError& error);

 private:
  friend class StreamTransfer;
  void post(QNetworkRequest request);
  // Lets go of the transfer, stopping it if it still runs.
  void endTransfer();

  struct Backlog;
  std::shared_ptr<Backlog> m_backlog;
  QNetworkRequest m_request;
  QByteArrayList m_body;
  StreamTransfer* m_transfer = nullptr;  // lives on the network thread
  bool m_built = false;
  bool m_started = false;
  bool m_awaitingKey = false;
  bool m_cancelled = false;
  int m_timeoutMs = 60000;
};
