#include "platform/Defaults.h"
#include "platform/SecureStore.h"
#include "StdoutCapture.h"

#include <QTemporaryDir>
#include <QtTest>

// Runs against the session's real Secret Service (scripts/with-desktop).
class SecureStoreTest : public QObject {
  Q_OBJECT
private slots:
  void roundTripLeavesNoKeyInOutput();
  void fallsBackToDefaultsWhileItemEmpty();
  void emptyKeyDeletesItem();

private:
  QString service() const { return QStringLiteral("app.chatnivolt.test.%1").arg(QCoreApplication::applicationPid()); }
};

void SecureStoreTest::roundTripLeavesNoKeyInOutput() {
  const QString secret = QStringLiteral("sk-test-7f3a9c1e5b2d4f60");
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));

  // Everything the process writes to stdout and stderr is captured.
  StdoutCapture capture(true);
  QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));

  bool stored = false;
  QString readBack, readFresh;
  {
    SecureStore store(service(), defaults);
    stored = store.setApiKey(secret);
    readBack = store.apiKey();
    SecureStore other(service(), defaults);
    readFresh = other.apiKey();
    qDebug() << "round trip done";
  }

  capture.restore();
  QLoggingCategory::setFilterRules(QString());

  QVERIFY(stored);
  QCOMPARE(readBack, secret);
  QCOMPARE(readFresh, secret);  // from the Secret Service, not from memory
  const QByteArray all = capture.text().toUtf8();
  QVERIFY(all.contains("round trip done"));
  QVERIFY2(!all.contains(secret.toUtf8()), "the API key appeared in the program's output");
  QVERIFY(!defaults.contains(SecureStore::defaultsKey()));
  SecureStore(service(), defaults).setApiKey(QString());
}

void SecureStoreTest::fallsBackToDefaultsWhileItemEmpty() {
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  defaults.setString(SecureStore::defaultsKey(), QStringLiteral("left-from-before"));
  SecureStore store(service() + QStringLiteral(".fallback"), defaults);
  QCOMPARE(store.apiKey(), QStringLiteral("left-from-before"));
  QVERIFY(store.setApiKey(QStringLiteral("in-the-keychain")));
  QCOMPARE(store.apiKey(), QStringLiteral("in-the-keychain"));
  QVERIFY(store.setApiKey(QString()));
}

void SecureStoreTest::emptyKeyDeletesItem() {
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("d.conf")));
  const QString svc = service() + QStringLiteral(".delete");
  QVERIFY(SecureStore(svc, defaults).setApiKey(QStringLiteral("short-lived")));
  QVERIFY(SecureStore(svc, defaults).setApiKey(QString()));
  QCOMPARE(SecureStore(svc, defaults).apiKey(), QString());
}

QTEST_GUILESS_MAIN(SecureStoreTest)
#include "tst_securestore.moc"
