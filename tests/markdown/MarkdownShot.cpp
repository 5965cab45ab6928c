// Development aid: shows a Markdown file in the view and saves a picture of it.
//   markdown_shot input.md output.png [dark]
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QElapsedTimer>
#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextDocument>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  // Both the input and output paths are required. A missing argument or an unreadable input ends
  // with exit code 2; a component that fails to build ends with 1 after printing its errors.
  if (argc < 3) return 2;
  QFile in(QString::fromLocal8Bit(argv[1]));
  if (!in.open(QIODevice::ReadOnly)) return 2;
  const QString text = QString::fromUtf8(in.readAll());
  // Any third argument turns dark mode on, whatever its text.
  const bool dark = argc > 3;
  QQmlEngine engine;
  // Adds the resource import path so that the inline QML's `import ChatNivolt.Themes` can be
  // resolved.
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent c(&engine);
  c.setData(QByteArray(R"(
import QtQuick
import ChatNivolt.Themes
Window { id: win
  width: 520; height: 900; visible: true
  color: dark ? "#2b2b2e" : "#f5f5f7"
  property bool dark: false
  property alias view: view
  MarkdownView { id: view; x: 20; y: 16; width: parent.width - 40; darkMode: win.dark }
})"), QUrl());
  auto* window = qobject_cast<QQuickWindow*>(c.create());
  if (!window) { qWarning() << c.errors(); return 1; }
  window->setProperty("dark", dark);
  auto* view = window->property("view").value<QQuickItem*>();
  view->setProperty("text", text);
  QElapsedTimer t; t.start();
  // Pumps events for at most 4 s. The loop leaves early only once the view reports `rendered` and
  // at least 1.5 s have passed, so a view that never reports it is grabbed at the 4 s mark.
  while (t.elapsed() < 4000) { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); if (view->property("rendered").toBool() && t.elapsed() > 1500) break; }
  window->grabWindow().save(QString::fromLocal8Bit(argv[2]));
  if (qEnvironmentVariableIsSet("SHOT_DUMP")) {
    // Starts with the view's first child, then takes the last `QQuickTextEdit` found among its
    // descendants, if there is one.
    QObject* edit = view->findChildren<QObject*>().value(0);
    for (QObject* o : view->findChildren<QObject*>()) if (o->inherits("QQuickTextEdit")) edit = o;
    auto* doc = edit->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    // Prints one line per block: its position, its first 30 characters, its background, its line
    // height and the line-height type.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
      qInfo() << b.position() << b.text().left(30) << b.blockFormat().background() << b.blockFormat().lineHeight() << b.blockFormat().lineHeightType();
    for (auto it = doc->begin(); it != doc->end(); it = it.next()) {}
  }
  return 0;
}
