#include "app/AppDelegate.h"

#include "app/StatusItem.h"
#include "conversation/ConversationViewModel.h"
#include "dictation/AudioModelManager.h"
#include "local/ModelManager.h"
#include "panel/DictationHooks.h"
#include "platform/Defaults.h"
#include "platform/HotKeyService.h"
#include "themes/ThemingEngine.h"

#include <QApplication>
#include <QClipboard>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QTextStream>

namespace {
const QString kHideDock = QStringLiteral("hideDock");
const QString kLocalModel = QStringLiteral("localModel");
const QString kIsLocalGeneration = QStringLiteral("isLocalGeneration");
const QString kHistory = QStringLiteral("stream_nivolt_message");
const QSize kPanelSize(500, 300);
}  // namespace

AppDelegate::AppDelegate(QQmlEngine& engine, AppWindows& windows, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_windows(windows),
      m_modelManager(std::make_unique<ModelManager>()),
      m_audioModelManager(std::make_unique<AudioModelManager>()),
      m_conversationModel(std::make_unique<ConversationViewModel>()),
      m_themeEngine(std::make_unique<ThemingEngine>()),
      m_dictation(std::make_unique<DictationHooks>(*m_audioModelManager, Defaults::standard(),
                                                   QGuiApplication::clipboard())) {
  connect(&Defaults::standard(), &Defaults::changed, this, &AppDelegate::onDefaultsChanged);
}

AppDelegate::~AppDelegate() {
  // The handlers reach into this delegate.
  HotKeyService& hotKeys = HotKeyService::shared();
  hotKeys.onKeyUp(HotKeyNames::showFloatingPanel, nullptr);
  hotKeys.onKeyUp(HotKeyNames::toggleLocalGeneration, nullptr);
  delete m_newEntryPanel.data();
}

void AppDelegate::applicationDidFinishLaunching() {
  Defaults& defaults = Defaults::standard();
  createFloatingPanel();
  if (QScreen* screen = m_newEntryPanel->screen()) {
    const QRect area = screen->availableGeometry();
    m_newEntryPanel->setPosition(area.center() - QPoint(kPanelSize.width() / 2, kPanelSize.height() / 2));
  }

  HotKeyService& hotKeys = HotKeyService::shared();
  hotKeys.onKeyUp(HotKeyNames::showFloatingPanel, [this](quint32 timestamp) { toggleFloatingPanel(timestamp); });
  hotKeys.onKeyUp(HotKeyNames::toggleLocalGeneration, [](quint32) {
    Defaults& d = Defaults::standard();
    d.setFlag(kIsLocalGeneration, !d.flag(kIsLocalGeneration, false));
  });

  setActivationPolicy(activationPolicyFor(defaults.flag(kHideDock, false)));

  const QString localModel = defaults.string(kLocalModel, QStringLiteral("None"));
  if (localModel != QLatin1String("None")) {
    for (const LocalModel& model : m_modelManager->availableModels())
      if (model.name == localModel) {
        m_modelManager->loadModel(model);
        break;
      }
  }

  m_statusItem = std::make_unique<StatusItem>();
  connect(m_statusItem.get(), &StatusItem::clicked, this, &AppDelegate::handleStatusItemClick);
  connect(m_statusItem.get(), &StatusItem::aboutRequested, this, &AppDelegate::openAboutWindow);
  connect(m_statusItem.get(), &StatusItem::settingsRequested, this, &AppDelegate::openPreferencesWindow);
  connect(m_statusItem.get(), &StatusItem::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  const auto panelKeys = hotKeys.shortcut(HotKeyNames::showFloatingPanel);
  m_statusItem->install(panelKeys ? HotKeyService::displayText(*panelKeys) : QString());

  defaults.remove(kHistory);
  defaults.sync();
}

void AppDelegate::createFloatingPanel() {
  QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/ChatNivolt/App/qml/PanelStandIn.qml")));
  QObject* object = component.create();
  m_newEntryPanel = qobject_cast<QQuickWindow*>(object);
  if (!m_newEntryPanel) {
    QTextStream(stdout) << "The chat panel could not be made: " << component.errorString() << '\n';
    delete object;
    m_newEntryPanel = new QQuickWindow;
  }
  m_newEntryPanel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  m_newEntryPanel->resize(kPanelSize);
}

void AppDelegate::toggleFloatingPanel(quint32 timestamp) {
  Q_UNUSED(timestamp);
  if (!m_newEntryPanel) return;
  if (m_newEntryPanel->isVisible()) {
    m_newEntryPanel->hide();
    return;
  }
  m_newEntryPanel->show();
  m_newEntryPanel->raise();
  m_newEntryPanel->requestActivate();
}

void AppDelegate::handleStatusItemClick(QSystemTrayIcon::ActivationReason reason) {
  if (trayClickAction(reason, QGuiApplication::queryKeyboardModifiers()) == TrayClick::menu) {
    // A right click opens the menu by itself; Ctrl+click needs it opened here.
    if (reason != QSystemTrayIcon::Context) showStatusMenu();
    return;
  }
  toggleFloatingPanel();
}

void AppDelegate::showStatusMenu() {
  if (m_statusItem) m_statusItem->showMenu();
}

void AppDelegate::openPreferencesWindow() { m_windows.openWindow(QStringLiteral("setting")); }

void AppDelegate::openAboutWindow() { m_windows.showAbout(); }

void AppDelegate::startRecording() { m_dictation->startRecording(); }

void AppDelegate::stopRecording() { m_dictation->stopRecording(); }

void AppDelegate::setActivationPolicy(ActivationPolicy policy) { m_windows.setActivationPolicy(policy); }

void AppDelegate::onDefaultsChanged(const QString& key) {
  if (key == kHideDock && !Defaults::standard().flag(kHideDock, false))
    setActivationPolicy(ActivationPolicy::regular);
}
