// The General pane's key field against the session's Secret Service: where
// its first text comes from, what each edit stores, and that a burst of
// edits asks the server for the model list once.
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include "ScriptedHttpServer.h"
#include "StdoutCapture.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "platform/SecureStore.h"
#include "settings/GeneralSettingsModel.h"

namespace {
// The key item as another program sees it.
QString lookUpItem() {
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"),
             {QStringLiteral("lookup"), QStringLiteral("server"), Bundle::main().bundleIdentifier(),
              QStringLiteral("user"), QStringLiteral("apiKey")});
  tool.waitForFinished(10000);
  return QString::fromUtf8(tool.readAllStandardOutput());
}
// Leaves the key item as an earlier run of the program would have: written
// by another process, so the first thing this process does is read it.
bool leaveItem(const QString& key) {
  const QStringList attributes{"server", Bundle::main().bundleIdentifier(), "user", "apiKey"};
  QProcess tool;
  if (key.isEmpty()) {
    tool.start("secret-tool", QStringList{"clear"} + attributes);
  } else {
    tool.start("secret-tool",
               QStringList{"store", "--label=ChatNivolt"} + attributes + QStringList{"type", "plaintext"});
    tool.waitForStarted();
    tool.write(key.toUtf8());
    tool.closeWriteChannel();
  }
  // Clearing what is not there is no failure.
  return tool.waitForFinished(10000) && (key.isEmpty() || tool.exitCode() == 0);
}
}  // namespace

class SettingsKeyTest : public QObject {
  Q_OBJECT

 private slots:
  void firstTextOfTheField_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("leftInDefaults");
    QTest::addColumn<QString>("shown");
    QTest::newRow("the item wins") << "sk-item"
                                   << "sk-old"
                                   << "sk-item";
    QTest::newRow("the old defaults key") << ""
                                          << "sk-old"
                                          << "sk-old";
    QTest::newRow("nothing") << ""
                             << ""
                             << "";
  }
  void firstTextOfTheField() {
    QFETCH(QString, item);
    QFETCH(QString, leftInDefaults);
    QFETCH(QString, shown);
    QVERIFY(leaveItem(item));
    if (leftInDefaults.isEmpty())
      Defaults::standard().remove(SecureStore::defaultsKey());
    else
      Defaults::standard().setString(SecureStore::defaultsKey(), leftInDefaults);
    GeneralSettingsModel general;
    QTRY_COMPARE_WITH_TIMEOUT(general.apiKey(), shown, 10000);
  }

  void editsStoreTheKeyAndFetchOnce() {
    ScriptedHttpServer server;
    server.on("GET", "/v1/models?llm=1",
              ScriptedResponse::json(R"({"data":[{"id":"gpt-4o","object":"model"}]})"));
    qputenv("CHATNIVOLT_NIVOLT_BASE_URL", server.url().toEncoded());
    QVERIFY(leaveItem(QString()));
    Defaults::standard().setString(SecureStore::defaultsKey(), QStringLiteral("sk-left-over"));

    const QString secret = QStringLiteral("sk-live-51f0c7a9e3");
    StdoutCapture capture(true);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    GeneralSettingsModel general;
    QTRY_COMPARE_WITH_TIMEOUT(general.apiKey(), QStringLiteral("sk-left-over"), 10000);
    QElapsedTimer sinceLastEdit;
    for (int n = 1; n <= secret.size(); ++n) {
      general.applyAPIKey(secret.left(n));
      sinceLastEdit.start();
      QTest::qWait(30);
    }
    // Every edit stored what was typed so far; the old defaults value is gone.
    QTRY_COMPARE(lookUpItem(), secret);
    QTRY_VERIFY(!Defaults::standard().contains(SecureStore::defaultsKey()));
    QCOMPARE(server.requestCount(), 0);

    QVERIFY(server.waitForRequests(1, 6000));
    const qint64 waited = sinceLastEdit.elapsed();
    QTest::qWait(500);
    QLoggingCategory::setFilterRules(QString());
    capture.restore();

    // A coarse timer may fire up to 5 % early.
    QVERIFY2(waited >= GeneralSettingsModel::fetchDelayMs * 0.94, qPrintable(QString::number(waited)));
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(server.requests().first().header("authorization"), "Bearer " + secret.toUtf8());
    QTRY_COMPARE(general.serverModelIds(), QStringList{"gpt-4o"});
    QVERIFY2(!capture.text().contains(secret.left(8)), "a part of the API key appeared in the output");

    // Emptying the field removes the item.
    general.applyAPIKey(QString());
    QTRY_COMPARE(lookUpItem(), QString());
  }

  // A server that echoes the key in its refusal: the printed failure shows
  // the body with the key masked.
  void printedFailureMasksTheKey_data() {
    QTest::addColumn<QByteArray>("echo");
    QTest::newRow("the header") << QByteArray(R"({"error":{"message":"denied","authorization":"%1"}})");
    QTest::newRow("the key alone") << QByteArray("Incorrect API key provided: %2.");
    QTest::newRow("lower-case bearer") << QByteArray("auth=bearer %2; retry later");
  }
  void printedFailureMasksTheKey() {
    QFETCH(QByteArray, echo);
    const QString secret = QStringLiteral("sk-echoed-9d41b7c2e0");
    ScriptedHttpServer server;
    server.setHandler([echo](const RecordedRequest& request) {
      const QByteArray authorization = request.header("authorization");
      QByteArray body = echo;
      body.replace("%1", authorization).replace("%2", authorization.mid(int(qstrlen("Bearer "))));
      return ScriptedResponse::text(body, 401);
    });
    qputenv("CHATNIVOLT_NIVOLT_BASE_URL", server.url().toEncoded());
    QVERIFY(leaveItem(secret));
    GeneralSettingsModel general;
    QTRY_COMPARE_WITH_TIMEOUT(general.apiKey(), secret, 10000);

    StdoutCapture capture(true);
    general.fetchServerModels();
    QVERIFY(server.waitForRequests(1));
    QTRY_VERIFY(capture.text().contains(QStringLiteral("Did fail fetching models")));
    capture.restore();
    QCOMPARE(server.requests().first().header("authorization"), "Bearer " + secret.toUtf8());
    QVERIFY2(capture.text().contains(QStringLiteral("401")), qPrintable(capture.text()));
    QVERIFY2(!capture.text().contains(secret.mid(3, 10)), "the API key appeared in the output");
    QVERIFY(leaveItem(QString()));
  }
};

QTEST_GUILESS_MAIN(SettingsKeyTest)
#include "tst_settings_key.moc"
