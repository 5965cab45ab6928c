// Opens the settings window with sample data for looking at it:
//   settings-viewer [--appearance light|dark] [--tab N] [--expand-preview] [--about] [--shot file.png]
// With --shot it saves the window's picture and leaves.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>
#include <QTimer>

#include "ScriptedHttpServer.h"
#include "SettingsHost.h"
#include "TestSupport.h"
#include "platform/Defaults.h"

// Builds the sample data first, then opens a window. It sets the tab and the preview after a
// delay, and with --shot it takes the picture later still.
int main(int argc, char* argv[]) {
  // Runs before QApplication is built, as SettingsHost requires.
  SettingsHost::prepareApplication();
  QApplication app(argc, argv);
  // Closing the window does not end the program, so with --shot it ends only through app.quit().
  QApplication::setQuitOnLastWindowClosed(false);
  QCommandLineParser parser;
  parser.addOptions({{"appearance", "light, dark or auto", "scheme", "light"},
                     {"tab", "tab to show", "index", "0"},
                     {"expand-preview", "unfold the Markdown preview"},
                     {"about", "show the About window instead"},
                     {"shot", "save a picture and quit", "file"}});
  parser.process(app);

  // Sample data: a model list served on 127.0.0.1, one imported model.
  ScriptedHttpServer server;
  // Only this path answers with the four-model list; the handler answers every other request with
  // an empty JSON object and status 404.
  server.on(
      "GET", "/v1/models?llm=1",
      ScriptedResponse::json(R"({"data":[{"id":"gpt-4o","object":"model"},)"
                             R"({"id":"gpt-4o-mini-2024-07-18","object":"model"},)"
                             R"({"id":"dall-e-3","object":"model"},{"id":"o3-mini","object":"model"}]})"));
  server.setHandler([](const RecordedRequest&) { return ScriptedResponse::json("{}", 404); });
  // Both base URLs point at the local server, so the window's requests reach it.
  qputenv("CHATNIVOLT_NIVOLT_BASE_URL", server.url().toEncoded());
  qputenv("CHATNIVOLT_HUB_BASE_URL", server.url().toEncoded());
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  QDir().mkpath(documents);
  // The model file is made only when it is absent, so later runs reuse it.
  if (!QFile::exists(documents + "/tiny-chat.gguf")) TestSupport::makeTinyGguf(documents, "tiny-chat.gguf");
  Defaults::standard().setString("appearance", parser.value("appearance"));

  SettingsHost host;
  QQuickWindow* window = nullptr;
  if (parser.isSet("about")) {
    host.app().aboutCommand();
    window = host.app().windows().window("about");
  } else {
    window = host.open();
  }
  if (!window) return 1;
  // The 600 ms give the window's items time to be built before find() walks them.
  QTimer::singleShot(600, [&] {
    if (QObject* tabs = host.find("settingsTabs"))
      tabs->setProperty("currentIndex", parser.value("tab").toInt());
    if (parser.isSet("expand-preview"))
      if (QObject* preview = host.find("previewDisclosure")) preview->setProperty("expanded", true);
  });
  if (parser.isSet("shot"))
    QTimer::singleShot(2500, [&] {
      window->grabWindow().save(parser.value("shot"));
      app.quit();
    });
  return app.exec();
}
