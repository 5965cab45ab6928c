// Looks at the panel as a user would: a desktop-like background, the panel
// shown, a prompt typed with real key events, the streamed answer (a code
// block and a table) on screen, then the whole screen saved as a PNG.
// "local" configures a local model (two cards, the server one in front);
// "localfront" puts the local card in front and answers from a tiny model.
// "answer=<file>" answers with that file's Markdown instead.
//   panel_screenshots <out.png> [light|dark] [local|localfront] [menu] [answer=<file>]
// Run it under scripts/with-desktop.
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QRasterWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "PanelUiSupport.h"
#include "TestSupport.h"
#include "conversation/ConversationViewModel.h"
#include "local/ModelManager.h"
#include "panel/FloatingPanel.h"
#include "platform/Defaults.h"

namespace {
// A wallpaper, so that anything the panel draws wrongly around its cards shows.
class Wallpaper : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, QColor("#3b6ea8"));
    g.setColorAt(1, QColor("#c48b5b"));
    p.fillRect(QRect(QPoint(), size()), g);
  }
};

const QByteArray kAnswer =
    "Here is a small **Python** function and a table of its results:\n\n"
    "```python\ndef square(n: int) -> int:\n    return n * n\n\nprint([square(i) for i in range(4)])\n```\n\n"
    "| n | square |\n|---|---|\n| 1 | 1 |\n| 2 | 4 |\n| 3 | 9 |\n\n"
    "Use `square(n)` anywhere.";
}  // namespace

int main(int argc, char** argv) {
  limitProcessors(3);
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QQuickStyle::setStyle(QStringLiteral("Fusion"));
  // A bare X server names no icon theme; a desktop would.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
    QIcon::setThemeName(QStringLiteral("Adwaita"));
  const QStringList args = app.arguments();
  if (args.size() < 2) {
    fprintf(stderr, "usage: panel_screenshots <out.png> [light|dark] [local]\n");
    return 2;
  }

  QByteArray answer = kAnswer;
  for (const QString& arg : args) {
    if (!arg.startsWith(QLatin1String("answer="))) continue;
    QFile file(arg.mid(7));
    if (!file.open(QIODevice::ReadOnly)) {
      fprintf(stderr, "panel_screenshots: cannot read %s\n", qPrintable(file.fileName()));
      return 2;
    }
    answer = file.readAll();
  }
  QList<QByteArray> parts;
  for (qsizetype at = 0; at < answer.size(); at += 24) parts << answerEvent(answer.mid(at, 24));
  ScriptedNivolt nivolt(parts, 10);
  Defaults& d = Defaults::standard();
  d.setString("appearance", args.value(2, "light"));
  d.setString("localModel", args.contains("local") || args.contains("localfront") ? "tiny.gguf" : "None");
  // "localfront": the local card in front, as after the local hot key.
  d.setFlag("isLocalGeneration", args.contains("localfront"));

  Wallpaper wallpaper;
  wallpaper.setGeometry(app.primaryScreen()->geometry());
  wallpaper.show();
  if (!QTest::qWaitForWindowExposed(&wallpaper)) return 1;

  QQmlEngine engine;
  ConversationViewModel conversation;
  ModelManager manager;
  const bool localFront = args.contains("localfront");
  QTemporaryDir models;
  if (localFront) {
    // A tiny generated model that answers with a short fixed text.
    const QString mark = QStringLiteral("\u2581");
    LocalModel model;
    model.name = QStringLiteral("tiny");
    model.localURL = QUrl::fromLocalFile(TestSupport::makeTinyGguf(
        models.path(), QStringLiteral("tiny.gguf"),
        {"--script", mark + "Hello", "--script", mark + "from", "--script", mark + "the", "--script",
         mark + "local", "--script", mark + "model", "--script", "."}));
    manager.loadModel(model);
    if (!QTest::qWaitFor([&] { return manager.status().kind() == LocalModelState::Ready; }, 60000)) {
      fprintf(stderr, "panel_screenshots: the local model did not load\n");
      return 1;
    }
  }
  FloatingPanel panel(&engine, nullptr, &manager, &conversation);
  if (!showPanel(panel)) {
    fprintf(stderr, "panel_screenshots: the panel did not get the keyboard\n");
    return 1;
  }
  QTest::qWait(300);
  typeInto(&panel, "Write a square function");
  QTest::keyClick(&panel, Qt::Key_Return);
  const bool answered = QTest::qWaitFor(
      [&] {
        return localFront
                   ? manager.status().kind() == LocalModelState::Ready && !manager.generatedText().isEmpty()
                   : conversation.state() == ConversationState::loaded;
      },
      90000);
  if (!answered) {
    fprintf(stderr, "panel_screenshots: no answer came (state %d, error %s)\n", int(conversation.state()),
            qPrintable(conversation.property("errorText").toString()));
    app.primaryScreen()->grabWindow(0).save(args.at(1));
    return 1;
  }
  typeInto(&panel, "And a cube?");
  if (args.contains("menu")) {
    QTest::qWait(300);
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(26 + 16 + 12, 16 + 7 + 16));
  }
  QTest::qWait(800);
  const bool saved = app.primaryScreen()->grabWindow(0).save(args.at(1));
  return saved ? 0 : 1;
}
