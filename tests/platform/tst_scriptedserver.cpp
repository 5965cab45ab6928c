/*
 * Checks ScriptedHttpServer through a real QNetworkAccessManager: routed answers and the requests
 * it records, streamed parts arriving apart under each of three framings, a body cut off midway,
 * parts held back until release(), and a 404 for routes never registered. Each test starts its own
 * server, sends one request through the shared m_nam and waits on the reply's finished signal for
 * up to 5 s.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

#include "ScriptedHttpServer.h"

// The scripted server is what later tests lean on: it must frame, pace and
// cut its answers as told, and record what it was sent.
class ScriptedServerTest : public QObject {
  Q_OBJECT
 private slots:
  void answersAndRecords();
  void sendsPartsApart_data();
  void sendsPartsApart();
  void cutsMidBody();
  void holdsPartsUntilReleased();
  void unknownRouteIs404();

 private:
  // One manager shared by every slot; each slot hands its reply to deleteLater() after its checks.
  QNetworkAccessManager m_nam;
};

void ScriptedServerTest::answersAndRecords() {
  ScriptedHttpServer server;
  server.on("POST", "/v1/chat/completions", ScriptedResponse::json(R"({"ok":true})", 201));
  // Resolving an absolute path against server.url() keeps the server's host and port.
  QNetworkRequest req(server.url().resolved(QUrl(QStringLiteral("/v1/chat/completions"))));
  req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
  req.setRawHeader("Authorization", "Bearer x");
  // The raw string holds a backslash and n, not a newline, and the recorded body must match it
  // byte for byte.
  QNetworkReply* reply = m_nam.post(req, QByteArray(R"({"q":"a\nb"})"));
  QSignalSpy done(reply, &QNetworkReply::finished);
  QVERIFY(done.wait(5000));
  QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
  QCOMPARE(reply->readAll(), QByteArray(R"({"ok":true})"));
  reply->deleteLater();

  const QList<RecordedRequest> got = server.requests();
  QCOMPARE(got.size(), 1);
  QCOMPARE(got[0].method, QByteArray("POST"));
  QCOMPARE(got[0].path(), QByteArray("/v1/chat/completions"));
  // The recorded header is looked up in lower case although the request sent Authorization.
  QCOMPARE(got[0].header("authorization"), QByteArray("Bearer x"));
  QCOMPARE(got[0].body, QByteArray(R"({"q":"a\nb"})"));
}

void ScriptedServerTest::sendsPartsApart_data() {
  QTest::addColumn<int>("framing");
  QTest::newRow("chunked") << int(ScriptedResponse::Framing::Chunked);
  QTest::newRow("content-length") << int(ScriptedResponse::Framing::ContentLength);
  QTest::newRow("until close") << int(ScriptedResponse::Framing::UntilClose);
}

void ScriptedServerTest::sendsPartsApart() {
  QFETCH(int, framing);
  ScriptedHttpServer server;
  // Three events, paced by the 150 passed to events(), so that each can arrive in a readyRead of
  // its own.
  ScriptedResponse r = ScriptedResponse::events({"data: one\n\n", "data: two\n\n", "data: three\n\n"}, 150);
  r.framing = ScriptedResponse::Framing(framing);
  server.on("GET", "/stream", r);
  QNetworkReply* reply = m_nam.get(QNetworkRequest(server.url().resolved(QUrl(QStringLiteral("/stream")))));
  QList<QByteArray> arrivals;
  // Each readyRead's data is kept as its own entry, so the number of entries shows how many
  // batches arrived.
  connect(reply, &QNetworkReply::readyRead, this, [&] { arrivals << reply->readAll(); });
  QSignalSpy done(reply, &QNetworkReply::finished);
  QVERIFY(done.wait(5000));
  QCOMPARE(reply->error(), QNetworkReply::NoError);
  QCOMPARE(arrivals.join(), r.body());
  QVERIFY2(arrivals.size() >= 3, "parts sent apart arrived together");
  reply->deleteLater();
}

void ScriptedServerTest::cutsMidBody() {
  ScriptedHttpServer server;
  ScriptedResponse r = ScriptedResponse::events({"data: partial\n\n"});
  r.framing = ScriptedResponse::Framing::ContentLength;
  // cut makes the server stop midway through the body; under content-length framing the client
  // gets a short body and must report an error.
  r.cut = true;
  server.on("GET", "/cut", r);
  QNetworkReply* reply = m_nam.get(QNetworkRequest(server.url().resolved(QUrl(QStringLiteral("/cut")))));
  QSignalSpy done(reply, &QNetworkReply::finished);
  QVERIFY(done.wait(5000));
  QVERIFY(reply->error() != QNetworkReply::NoError);
  reply->deleteLater();
}

// Held parts, and the cut after them, wait for the test's word.
void ScriptedServerTest::holdsPartsUntilReleased() {
  ScriptedHttpServer server;
  ScriptedResponse r = ScriptedResponse::events({"data: one\n\n", "data: two\n\n"});
  // heldFrom 1 sends part 0 at once and holds part 1 and the cut until release().
  r.heldFrom = 1;
  r.cut = true;
  server.on("GET", "/held", r);
  QNetworkReply* reply = m_nam.get(QNetworkRequest(server.url().resolved(QUrl(QStringLiteral("/held")))));
  QByteArray arrived;
  connect(reply, &QNetworkReply::readyRead, this, [&] { arrived += reply->readAll(); });
  QSignalSpy done(reply, &QNetworkReply::finished);
  QTRY_COMPARE(arrived, QByteArray("data: one\n\n"));
  // Another 200 ms with no new data and no finished signal shows the hold is real, not just slow.
  QTest::qWait(200);
  QCOMPARE(arrived, QByteArray("data: one\n\n"));
  QVERIFY(done.isEmpty());
  server.release();
  QVERIFY(done.wait(5000));
  // After release() the rest follows, and the client has all of body() even though the connection
  // was then cut.
  QCOMPARE(arrived, r.body());
  reply->deleteLater();
}

void ScriptedServerTest::unknownRouteIs404() {
  ScriptedHttpServer server;
  QNetworkReply* reply = m_nam.get(QNetworkRequest(server.url().resolved(QUrl(QStringLiteral("/nothing")))));
  QSignalSpy done(reply, &QNetworkReply::finished);
  QVERIFY(done.wait(5000));
  QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
  // The unmatched request is still recorded.
  QVERIFY(server.waitForRequests(1));
  reply->deleteLater();
}

QTEST_GUILESS_MAIN(ScriptedServerTest)
#include "tst_scriptedserver.moc"
