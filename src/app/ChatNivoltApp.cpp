#include "app/ChatNivoltApp.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include "conversation/ConversationViewModel.h"
#include "conversation/ZorbelSession.h"
#include "dictation/AudioModelManager.h"
#include "local/ModelManager.h"
#include "platform/Bundle.h"
#include "platform/X11Desktop.h"
#include "themes/ThemingEngine.h"

ChatNivoltApp::ChatNivoltApp(QObject* parent)
    : QObject(parent),
      m_coordinatorModel(std::make_unique<CoordinatorModel>()),
      m_session(std::make_unique<ZorbelSession>()),
      m_modelDownloader(std::make_unique<ModelDownloader>()),
      m_windows(std::make_unique<AppWindows>([this]() -> QQmlEngine& { return engine(); })),
      m_appDelegate(std::make_unique<AppDelegate>([this]() -> QQmlEngine& { return engine(); }, *m_windows)),
      m_updater(std::make_unique<Updater>()),
      m_checkForUpdates(std::make_unique<CheckForUpdatesViewModel>(*m_updater)),
      // A see-through window needs a compositing manager to look right.
      m_translucent(X11Desktop::isX11() && X11Desktop::hasCompositingManager(nullptr)),
      // Past the loading border's fade, which frees what drew it.
      m_heapTrim(std::chrono::seconds(1)) {
  if (X11Desktop::isX11()) {
    connect(&X11Desktop::CompositingWatch::shared(), &X11Desktop::CompositingWatch::activeChanged, this,
            [this](bool active) {
              m_translucent = active;
              emit translucentWindowsChanged();
            });
  }
  const QVariantMap common{{QStringLiteral("app"), QVariant::fromValue(this)}};
  QVariantMap settings = common;
  const auto object = [](QObject* o) { return QVariant::fromValue(o); };
  settings.insert(QStringLiteral("session"), object(m_session.get()));
  settings.insert(QStringLiteral("themeEngine"), object(&m_appDelegate->themeEngine()));
  settings.insert(QStringLiteral("conversationModel"), object(&m_appDelegate->conversationModel()));
  settings.insert(QStringLiteral("modelManager"), object(&m_appDelegate->modelManager()));
  settings.insert(QStringLiteral("modelDownloader"), object(m_modelDownloader.get()));
  settings.insert(QStringLiteral("audioModelManager"), object(&m_appDelegate->audioModelManager()));
  m_windows->setSceneProperties(QStringLiteral("setting"), settings);
  m_windows->setSceneProperties(QStringLiteral("about"), common);

  // An answer leaves freed memory behind (the stream, its parses, the frames
  // of the loading border): given back once it has ended, or failed.
  ConversationViewModel* conversation = &m_appDelegate->conversationModel();
  connect(conversation, &ConversationViewModel::stateChanged, this, [this, conversation] {
    const ConversationState state = conversation->state();
    if (state == ConversationState::loading || state == ConversationState::generating)
      m_heapTrim.busy();
    else
      m_heapTrim.settle();
  });
}

ChatNivoltApp::~ChatNivoltApp() {
  // Windows go before the models they show.
  m_windows.reset();
  m_appDelegate.reset();
}

QQmlEngine& ChatNivoltApp::engine() {
  if (!m_engine) {
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Qt.quit() of the windows' menus ends the program as the tray's Quit does.
    connect(m_engine.get(), &QQmlEngine::quit, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  }
  return *m_engine;
}

void ChatNivoltApp::launch() {
  m_appDelegate->applicationDidFinishLaunching();
  // After the panel is built (queued before this): start-up's compiling and
  // loading leave the heap with room it no longer needs.
  QTimer::singleShot(0, this, [this] { m_heapTrim.settle(); });
}

QString ChatNivoltApp::aboutTitle() const {
  return tr("About ") + Bundle::main().infoString(QStringLiteral("CFBundleName"));
}

QUrl ChatNivoltApp::settingsViewUrl() const {
  const QString path = QStringLiteral("/qt/qml/ChatNivolt/Settings/qml/SettingsView.qml");
  return QFile::exists(QLatin1Char(':') + path) ? QUrl(QStringLiteral("qrc:") + path) : QUrl();
}

void ChatNivoltApp::aboutCommand() { m_windows->showAbout(); }

void ChatNivoltApp::openSettings() { m_windows->openWindow(QStringLiteral("setting")); }

bool ChatNivoltApp::openWindow(const QString& identifier) { return m_windows->openWindow(identifier); }
