// llama-server is the stand-in peer for the chat-completions service; this
// proves it serves our generated model in the two ways the client needs.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

#include "TestSupport.h"

// One llama-server, started in initTestCase, serves every slot; m_dir is declared before m_server,
// so it is destroyed after the server and the model file outlives it.
class LlamaServerTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void listsModels();
  void streamsChatCompletion();

 private:
  QTemporaryDir m_dir;
  TestSupport::LlamaServer m_server;
  QNetworkAccessManager m_nam;
};

void LlamaServerTest::initTestCase() {
  // An empty path means the model could not be generated.
  const QString model = TestSupport::makeTinyGguf(m_dir.path());
  QVERIFY(!model.isEmpty());
  // On failure the server's log becomes the message.
  QVERIFY2(m_server.start(model), qPrintable(m_server.log()));
}

void LlamaServerTest::listsModels() {
  // The list must have at least one entry, with a non-empty id and object "model".
  QNetworkReply* reply =
      m_nam.get(QNetworkRequest(m_server.url().resolved(QUrl(QStringLiteral("/v1/models?llm=1")))));
  QSignalSpy done(reply, &QNetworkReply::finished);
  QVERIFY(done.wait(10000));
  const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
  const QJsonArray data = body.value(QStringLiteral("data")).toArray();
  QVERIFY(!data.isEmpty());
  QVERIFY(!data.first().toObject().value(QStringLiteral("id")).toString().isEmpty());
  QCOMPARE(data.first().toObject().value(QStringLiteral("object")).toString(), QStringLiteral("model"));
  reply->deleteLater();
}

void LlamaServerTest::streamsChatCompletion() {
  QNetworkRequest req(m_server.url().resolved(QUrl(QStringLiteral("/v1/chat/completions"))));
  req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
  // max_tokens keeps the streamed reply short.
  const QByteArray body =
      R"({"model":"tiny","stream":true,"max_tokens":12,"messages":[{"role":"user","content":"hello"}]})";
  QNetworkReply* reply = m_nam.post(req, body);
  QByteArray received;
  int parts = 0;
  // The streamed body may arrive in several chunks, so each readyRead appends what has arrived.
  connect(reply, &QNetworkReply::readyRead, this, [&] {
    received += reply->readAll();
    ++parts;
  });
  QSignalSpy done(reply, &QNetworkReply::finished);
  QVERIFY(done.wait(30000));
  QCOMPARE(reply->error(), QNetworkReply::NoError);
  QVERIFY(reply->header(QNetworkRequest::ContentTypeHeader)
              .toString()
              .startsWith(QStringLiteral("text/event-stream")));
  QVERIFY(received.contains("data: "));
  QVERIFY(received.contains("\"delta\""));
  // A server-sent event stream of chat completions ends with the "data: [DONE]" sentinel.
  QVERIFY(received.trimmed().endsWith("data: [DONE]"));
  reply->deleteLater();
}

QTEST_GUILESS_MAIN(LlamaServerTest)
#include "tst_llamaserver.moc"
