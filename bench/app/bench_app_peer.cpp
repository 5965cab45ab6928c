// The peers the shell is measured against in the same run:
//   --tray   a bare Qt program with a tray icon and nothing else;
//   --quick TEXT  a bare Qt Quick window showing a text;
//   --edit TEXT   the same with a read-only TextEdit showing Markdown.
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::signal(SIGTERM, [](int) { std::_Exit(0); });
  const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
  if (mode == QLatin1String("--tray")) {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkCyan);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    return app.exec();
  }
  if ((mode == QLatin1String("--quick") || mode == QLatin1String("--edit")) && argc > 2) {
    const QByteArray text =
        mode == QLatin1String("--quick")
            ? "Text { wrapMode: Text.Wrap"
            : "TextEdit { wrapMode: TextEdit.Wrap; readOnly: true; textFormat: TextEdit.MarkdownText";
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("answer"), QString::fromUtf8(argv[2])}});
    engine.loadData(
        "import QtQuick\nWindow {\n    id: window\n    required property string answer\n"
        "    visible: true; width: 500; height: 300\n    " +
        text + "\n        anchors.fill: parent; anchors.margins: 16; text: window.answer }\n}");
    return app.exec();
  }
  return 2;
}
