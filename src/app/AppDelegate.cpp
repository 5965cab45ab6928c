#include "app/AppDelegate.h"

#include <QApplication>
#include <QClipboard>
#include <QQmlEngine>
#include <QTextStream>
#include <QTimer>

#include "app/StartupNotice.h"
#include "app/StatusItem.h"
#include "conversation/ConversationViewModel.h"
#include "dictation/AudioModelManager.h"
#include "local/ModelManager.h"
#include "panel/DictationHooks.h"
#include "panel/FloatingPanel.h"
#include "platform/Defaults.h"
#include "platform/HotKeyService.h"
#include "platform/X11Desktop.h"
#include "themes/ThemingEngine.h"

namespace {
const QString kHideDock = QStringLiteral("hideDock");
const QString kLocalModel = QStringLiteral("localModel");
const QString kIsLocalGeneration = QStringLiteral("isLocalGeneration");
const QString kHistory = QStringLiteral("stream_nivolt_message");
}  // namespace

AppDelegate::AppDelegate(QmlEngineSource engine, AppWindows& windows, QObject* parent)
    : QObject(parent),
      m_engine(std::move(engine)),
      m_windows(windows),
      m_modelManager(std::make_unique<ModelManager>()),
      m_audioModelManager(std::make_unique<AudioModelManager>()),
      m_conversationModel(std::make_unique<ConversationViewModel>()),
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
  // Building the chat view is most of the start-up, so the panel is built
  // right after the tray icon is up, or at once if something asks sooner.
  QTimer::singleShot(0, this, &AppDelegate::panel);

  HotKeyService& hotKeys = HotKeyService::shared();
  hotKeys.onKeyUp(HotKeyNames::showFloatingPanel,
                  [this](quint32 timestamp) { toggleFloatingPanel(timestamp); });
  hotKeys.onKeyUp(HotKeyNames::toggleLocalGeneration, [](quint32) {
    Defaults& d = Defaults::standard();
    d.setFlag(kIsLocalGeneration, !d.flag(kIsLocalGeneration, false));
  });

  setActivationPolicy(activationPolicyFor(defaults.flag(kHideDock, false)));

  const QString localModel = defaults.string(kLocalModel, QStringLiteral("None"));
  if (localModel != QLatin1String("None")) m_modelManager->loadModelNamed(localModel);

  m_statusItem = std::make_unique<StatusItem>();
  connect(m_statusItem.get(), &StatusItem::clicked, this, &AppDelegate::handleStatusItemClick);
  connect(m_statusItem.get(), &StatusItem::aboutRequested, this, &AppDelegate::openAboutWindow);
  connect(m_statusItem.get(), &StatusItem::settingsRequested, this, &AppDelegate::openPreferencesWindow);
  connect(m_statusItem.get(), &StatusItem::quitRequested, qApp, &QCoreApplication::quit,
          Qt::QueuedConnection);
  m_statusItem->install();
  m_statusItem->tellHotKeyProblems(hotKeys);
  announcePanelAccess(hotKeys, QSystemTrayIcon::isSystemTrayAvailable(), this);

  defaults.remove(kHistory);
  defaults.sync();
}

ThemingEngine& AppDelegate::themeEngine() const { return *ThemingEngine::shared(); }

void AppDelegate::createFloatingPanel() {
  m_newEntryPanel =
      new FloatingPanel(&m_engine(), &themeEngine(), m_modelManager.get(), m_conversationModel.get());
  connect(m_newEntryPanel, &FloatingPanel::settingsRequested, this, &AppDelegate::openPreferencesWindow);
}

FloatingPanel* AppDelegate::panel() {
  if (!m_newEntryPanel) {
    createFloatingPanel();
    m_newEntryPanel->center();
  }
  return m_newEntryPanel;
}

void AppDelegate::toggleFloatingPanel(quint32 timestamp) {
  FloatingPanel* panel = this->panel();
  if (panel->isVisible())
    panel->hide();
  else
    panel->showAndFocus(timestamp);
}

void AppDelegate::handleStatusItemClick(QSystemTrayIcon::ActivationReason reason) {
  const TrayClick action = trayClickAction(reason, QGuiApplication::queryKeyboardModifiers());
  if (action == TrayClick::none) return;
  if (action == TrayClick::menu) {
    // A right click opens the menu by itself; Ctrl+click needs it opened here.
    if (reason != QSystemTrayIcon::Context) showStatusMenu();
    return;
  }
  // A window manager that prevents focus stealing focuses the panel only
  // for a time no older than the user's last action. A tray that talks over
  // D-Bus sends no X event with the click, so the server's time stands in;
  // it is also never older than an XEmbed tray's click.
  toggleFloatingPanel(X11Desktop::serverTime());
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
