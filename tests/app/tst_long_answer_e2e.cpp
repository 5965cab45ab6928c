// The unchanged program on a throwaway desktop while the panel shows a 5 MB
// answer that the scripted server sends within a second: a second start is
// answered, Escape hides the panel and SIGTERM ends the program. Each had
// the program frozen for seconds to minutes; the limits here only catch a
// hang, speed is the long-answer benchmark's business.
#include <QProcess>
#include <QtTest>

#include "DesktopWatch.h"
#include "ScriptedHttpServer.h"
#include "platform/SecureStore.h"

namespace {
void xdotool(const QStringList& args) { QProcess::execute(QStringLiteral("xdotool"), args); }
void key(const QString& keys) { xdotool({QStringLiteral("key"), keys}); }

// About `chars` characters of Markdown: prose, lists and code blocks.
QString longAnswer(int chars) {
  QString out;
  for (int i = 0; out.size() < chars; ++i) {
    out += QStringLiteral(
               "## Step %1\n\nThe function reads the file *once* and keeps **rows** in memory; call "
               "`reload` to refresh it when the input changes.\n\n")
               .arg(i);
    out += QStringLiteral("```python\ndef step_%1(rows):\n    return [r for r in rows if r > %1]\n```\n\n")
               .arg(i);
    out += QStringLiteral("- first, the settings\n- then **Accounts**\n\n");
  }
  return out;
}

// The answer as events of 32 characters, in parts of 64 KB sent 10 ms apart.
QList<QByteArray> answerParts(const QString& answer) {
  QList<QByteArray> parts;
  QByteArray part;
  for (qsizetype at = 0; at < answer.size(); at += 32) {
    QString piece = answer.mid(at, 32);
    piece.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    piece.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    part += "data: {\"choices\":[{\"delta\":{\"content\":\"" + piece.toUtf8() + "\"}}]}\n\n";
    if (part.size() >= 64 * 1024) parts << std::exchange(part, {});
  }
  parts << part + "data: [DONE]\n\n";
  return parts;
}
}  // namespace

class LongAnswerEndToEnd : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void cleanupTestCase();
  void programAnswersWhileALongAnswerStreams();

 private:
  DesktopWatch m_watch;
  ScriptedHttpServer m_server;
  QProcess m_app;
};

void LongAnswerEndToEnd::initTestCase() {
  const QList<QByteArray> parts = answerParts(longAnswer(5 * 1024 * 1024));
  m_server.setHandler([parts](const RecordedRequest& request) {
    if (request.path() == "/v1/chat/completions") return ScriptedResponse::events(parts, 10);
    return ScriptedResponse::json("{\"data\":[]}");
  });
  QVERIFY(SecureStore::shared().setApiKey(QStringLiteral("e2e-secret-key")));
}

void LongAnswerEndToEnd::cleanupTestCase() {
  if (m_app.state() != QProcess::NotRunning) {
    m_app.kill();
    m_app.waitForFinished();
  }
}

void LongAnswerEndToEnd::programAnswersWhileALongAnswerStreams() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CHATNIVOLT_NIVOLT_BASE_URL"), m_server.url().toString());
  env.insert(QStringLiteral("CHATNIVOLT_HUB_BASE_URL"), m_server.url().toString());
  m_app.setProcessEnvironment(env);
  m_app.setProcessChannelMode(QProcess::MergedChannels);
  m_app.start(QStringLiteral(CN_APP_BINARY), {});
  QVERIFY(m_app.waitForStarted());
  QByteArray said;
  QVERIFY(QTest::qWaitFor([&] { return (said += m_app.readAll()).contains("opens the chat panel"); }, 20000));
  key(QStringLiteral("ctrl+shift+Return"));
  const xcb_window_t panel = m_watch.waitForMappedWindow(500, 300, 10000);
  QVERIFY(panel);
  m_watch.follow(panel);
  QTRY_COMPARE(m_watch.focus(), panel);
  xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"),
           QStringLiteral("Tell me everything.")});
  key(QStringLiteral("Return"));
  QVERIFY(m_server.waitForRequests(1, 10000));
  QTest::qWait(3000);  // the whole answer has been sent; the program works through it

  // A second start asks the GUI thread to show the panel and waits 5 s for
  // the answer before it gives up with status 1.
  QProcess second;
  second.setProcessEnvironment(env);
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start(QStringLiteral(CN_APP_BINARY), {});
  QVERIFY(second.waitForFinished(30000));
  QVERIFY2(second.exitCode() == 0, second.readAll().constData());

  key(QStringLiteral("Escape"));
  QVERIFY2(m_watch.waitForUnmap(panel, 10000), "Escape hides the panel");

  m_app.terminate();
  QVERIFY2(m_app.waitForFinished(30000), "SIGTERM ends the program");
  QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
  QCOMPARE(m_app.exitCode(), 0);
}

QTEST_GUILESS_MAIN(LongAnswerEndToEnd)
#include "tst_long_answer_e2e.moc"
