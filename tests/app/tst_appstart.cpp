// The program starts into the tray and leaves cleanly when the session asks.
#include <QProcess>
#include <QtTest>
#include <csignal>

class AppStartTest : public QObject {
  Q_OBJECT
 private slots:
  void startsAndQuitsCleanly_data();
  void startsAndQuitsCleanly();
};

void AppStartTest::startsAndQuitsCleanly_data() {
  QTest::addColumn<QString>("platform");
  QTest::newRow("the session's") << QString();
  // No display and no tray: it crashed flushing an X connection it did not have.
  QTest::newRow("offscreen") << QStringLiteral("offscreen");
}

void AppStartTest::startsAndQuitsCleanly() {
  QFETCH(QString, platform);
  QProcess app;
  if (!platform.isEmpty()) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    app.setProcessEnvironment(env);
  }
  app.setProcessChannelMode(QProcess::MergedChannels);
  app.start(QStringLiteral(CN_APP));
  QVERIFY(app.waitForStarted(10000));
  QVERIFY2(!app.waitForFinished(2000), app.readAll().constData());  // still running
  ::kill(pid_t(app.processId()), SIGTERM);
  QVERIFY(app.waitForFinished(10000));
  QCOMPARE(app.exitStatus(), QProcess::NormalExit);
  QCOMPARE(app.exitCode(), 0);
}

QTEST_GUILESS_MAIN(AppStartTest)
#include "tst_appstart.moc"
