// The key store when the keyring is missing, does not answer, or is locked.
// The program runs in a probe process of its own (keyring-probe), on a
// session bus of the test's choosing; the locked keyring is this desktop's.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "KeyringDesktop.h"
#include "ScriptedHttpServer.h"
#include "platform/Defaults.h"
#include "platform/SecureStore.h"

namespace {
struct ProbeRun {
  QStringList lines;   // standard output
  QString errors;      // standard error
  qint64 quitMs = -1;  // from "quitting" to the end of the process
  QString line(const QString& step) const {
    for (const QString& l : lines)
      if (l.startsWith(step + QLatin1Char(' '))) return l;
    return {};
  }
  // The time a step took, as the probe measured it.
  int ms(const QString& step) const { return line(step).section(QLatin1Char(' '), 1, 1).toInt(); }
};

ProbeRun runProbe(const QStringList& steps, const QProcessEnvironment& env, int timeoutMs = 120000) {
  QProcess probe;
  probe.setProcessEnvironment(env);
  probe.start(QStringLiteral(CN_KEYRING_PROBE), steps);
  QElapsedTimer clock;
  clock.start();
  QByteArray out;
  qint64 quitAt = -1;
  while (probe.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs) {
    probe.waitForReadyRead(50);
    out += probe.readAllStandardOutput();
    if (quitAt < 0 && out.contains("quitting\n")) quitAt = clock.elapsed();
  }
  if (!probe.waitForFinished(0)) probe.kill();
  probe.waitForFinished();
  out += probe.readAllStandardOutput();
  ProbeRun run;
  run.lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  run.errors = QString::fromUtf8(probe.readAllStandardError());
  if (quitAt >= 0) run.quitMs = clock.elapsed() - quitAt;
  return run;
}

// Takes every call and never answers, as a Secret Service that hangs.
class Silent : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

// A session bus of its own, with nothing that could start a Secret Service.
class PrivateBus {
 public:
  PrivateBus() {
    QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) return;
    // No <servicedir>: nothing can be started on this bus.
    config.write(
        "<busconfig>\n"
        "  <type>session</type>\n"
        "  <listen>unix:dir=" +
        m_dir.path().toUtf8() +
        "</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "    <allow own=\"*\"/>\n"
        "  </policy>\n"
        "</busconfig>\n");
    config.close();
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                    QStringLiteral("--config-file=") + config.fileName()});
    while (m_daemon.waitForReadyRead(10000) && !m_daemon.canReadLine()) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
  }
  ~PrivateBus() {
    if (!m_stubName.isEmpty()) QDBusConnection::disconnectFromBus(m_stubName);
    m_daemon.terminate();
    m_daemon.waitForFinished();
  }
  QString address() const { return m_address; }
  // Takes the Secret Service's name on this bus and never answers.
  bool hangSecretService() {
    m_stubName = QStringLiteral("silent-secrets");
    QDBusConnection stub = QDBusConnection::connectToBus(m_address, m_stubName);
    return stub.registerService(QStringLiteral("org.freedesktop.secrets")) &&
           stub.registerVirtualObject(QStringLiteral("/"), &m_silent, QDBusConnection::SubPath);
  }

 private:
  QTemporaryDir m_dir;
  QProcess m_daemon;
  QString m_address;
  QString m_stubName;
  Silent m_silent;
};

}  // namespace

class KeyringFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    Defaults::standard().remove(SecureStore::defaultsKey());
    Defaults::standard().sync();
  }

  // Nothing answers on the bus: every read gives up within the bound and
  // says why, once on standard error and in the failed prompt; an edit of
  // the key keeps the old copy and says it was not stored; quitting does not
  // wait for the queued work.
  void unreachableKeyring_data() {
    QTest::addColumn<bool>("hangs");
    QTest::addColumn<QString>("leftInDefaults");
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("whyNotStored");
    const QString none = QStringLiteral("no Secret Service is running on the session bus");
    QTest::newRow("no Secret Service") << false << "" << none << none;
    QTest::newRow("no Secret Service, key left in defaults") << false << "sk-left-over" << none << none;
    // A read is given up sooner than a write, which nobody waits for.
    QTest::newRow("a Secret Service that never answers")
        << true << ""
        << "the Secret Service did not answer within 2 seconds"
        << "the Secret Service did not answer within 10 seconds";
  }
  void unreachableKeyring() {
    QFETCH(bool, hangs);
    QFETCH(QString, leftInDefaults);
    QFETCH(QString, why);
    QFETCH(QString, whyNotStored);
    PrivateBus bus;
    QVERIFY(!bus.address().isEmpty());
    if (hangs) QVERIFY(bus.hangSecretService());
    if (!leftInDefaults.isEmpty()) {
      Defaults::standard().setString(SecureStore::defaultsKey(), leftInDefaults);
      Defaults::standard().sync();
    }
    ScriptedHttpServer server;
    server.setHandler(
        [](const RecordedRequest&) { return ScriptedResponse::json(R"({"error":"denied"})", 401); });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("CHATNIVOLT_NIVOLT_BASE_URL"), server.url().toString());

    const ProbeRun run = runProbe({"read", "prompt", "read", "edit:sk-typed", "queue"}, env);
    QVERIFY2(run.line("read").startsWith(QStringLiteral("read ")), qPrintable(run.lines.join('\n')));
    const QString readLine = QStringLiteral("key=%1 problem=%2").arg(leftInDefaults, why);
    QVERIFY2(run.line("read").endsWith(readLine), qPrintable(run.line("read")));
    // A second or two, not a D-Bus time-out (25 s).
    QVERIFY2(run.ms("read") < 5000, qPrintable(run.line("read")));
    QVERIFY2(run.ms("prompt") < 5000, qPrintable(run.line("prompt")));

    const QString unread = QStringLiteral("The API key could not be read from the keyring: ") + why;
    if (leftInDefaults.isEmpty()) {
      // The error card says why, and nothing goes out without a key.
      QVERIFY2(run.line("prompt").endsWith(QStringLiteral("failed: ") + unread),
               qPrintable(run.line("prompt")));
      QCOMPARE(server.requestCount(), 0);
    } else {
      // The key left in the defaults is still used.
      QVERIFY(server.waitForRequests(1));
      QCOMPARE(server.requests().first().header("authorization"), "Bearer " + leftInDefaults.toUtf8());
    }
    QCOMPARE(run.errors.count(unread), 1);

    // The old copy stays where it was; the pane says the key was not stored.
    QCOMPARE(run.line("edit").section(QLatin1Char(' '), 2),
             QStringLiteral("problem=The key could not be stored in the keyring: %1 left=%2")
                 .arg(whyNotStored, leftInDefaults));
    QCOMPARE(run.errors.count(QStringLiteral("The key could not be stored in the keyring: ") + whyNotStored),
             1);

    QVERIFY2(run.quitMs >= 0 && run.quitMs < 5000, qPrintable(QString::number(run.quitMs)));
    QVERIFY2(!run.errors.contains(QStringLiteral("sk-typed")), "the key appeared in the output");
  }

  // A locked collection is unlocked through the Secret Service's prompt,
  // which the user answers; dismissed, the read says so instead of finding
  // no key.
  void lockedCollection_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("expected");
    QTest::newRow("unlocked") << "chatnivolt"
                              << "key=sk-locked-away problem=";
    QTest::newRow("dismissed") << ""
                               << "key= problem=the keyring was not unlocked";
  }
  void lockedCollection() {
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    QVERIFY(KeyringDesktop::leaveItem(QStringLiteral("sk-locked-away")));
    QVERIFY(KeyringDesktop::lockLogin());

    QProcess probe;
    probe.start(QStringLiteral(CN_KEYRING_PROBE), {QStringLiteral("read")});
    // The prompt comes up on this desktop's display; the user answers it.
    const QString window = KeyringDesktop::promptWindow();
    QVERIFY2(!window.isEmpty(), "no unlock prompt came up");
    KeyringDesktop::answerPrompt(window, !answer.isEmpty());
    QVERIFY(probe.waitForFinished(30000));
    const QString line = QString::fromUtf8(probe.readAllStandardOutput()).section('\n', 0, 0);
    QVERIFY2(line.endsWith(expected), qPrintable(line));
    QVERIFY(KeyringDesktop::unlockLogin());
  }

  // Quitting answers every read still queued at once: a long queue runs one
  // job after another, never one inside the other, which ran out of stack.
  void longQueueRunsFlat() {
    PrivateBus bus;
    QVERIFY(!bus.address().isEmpty());
    // The first read waits for its bound while the others line up behind it.
    QVERIFY(bus.hangSecretService());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    constexpr int kReads = 200000;
    const ProbeRun run = runProbe({QStringLiteral("flood:%1").arg(kReads)}, env);
    QVERIFY2(run.line("flood").endsWith(QStringLiteral(" answered=%1").arg(kReads)),
             qPrintable(run.lines.join('\n') + run.errors.right(2000)));
    QVERIFY(run.quitMs >= 0);
  }
};

QTEST_GUILESS_MAIN(KeyringFaultsTest)
#include "tst_keyring_faults.moc"
