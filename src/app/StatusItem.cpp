#include "app/StatusItem.h"

#include <xcb/xcb.h>

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>

#include "platform/HotKeyService.h"

TrayClick trayClickAction(QSystemTrayIcon::ActivationReason reason, Qt::KeyboardModifiers modifiers) {
  if (reason == QSystemTrayIcon::Context) return TrayClick::menu;
  if (reason == QSystemTrayIcon::MiddleClick) return TrayClick::none;
  if (modifiers & Qt::ControlModifier) return TrayClick::menu;
  return TrayClick::toggle;
}

StatusItem::StatusItem(QObject* parent) : QObject(parent) {}

StatusItem::~StatusItem() = default;

QIcon StatusItem::icon() {
  // Trays that talk over D-Bus show no SVG, so the icon carries bitmaps.
  QSvgRenderer svg(QStringLiteral(":/chatnivolt/logo_mini.svg"));
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64, 128}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

void StatusItem::install() {
  m_menu = std::make_unique<QMenu>();
  connect(m_menu->addAction(tr("About")), &QAction::triggered, this, &StatusItem::aboutRequested);
  connect(m_menu->addAction(tr("Settings...")), &QAction::triggered, this, &StatusItem::settingsRequested);
  m_menu->addSeparator();
  QAction* quit = m_menu->addAction(tr("Quit"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quit, &QAction::triggered, this, &StatusItem::quitRequested);
  keepMenuThroughDeactivation();

  // Shown all the same: a tray that starts later picks it up.
  m_tray = std::make_unique<QSystemTrayIcon>(icon());
  m_tray->setToolTip(QStringLiteral("ChatNivolt"));
  m_tray->setContextMenu(m_menu.get());
  connect(m_tray.get(), &QSystemTrayIcon::activated, this, &StatusItem::clicked);
  m_tray->show();
  // The dock request goes to the tray now, not when the event loop next
  // flushes: building the panel comes first there and takes a while.
  // The offscreen platform answers as X11 without a connection.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 && x11->connection()) xcb_flush(x11->connection());
}

void StatusItem::keepMenuThroughDeactivation() {
  // Qt marks the program inactive only a while after its window lost the
  // keyboard, in case one of its own windows takes it, and then closes every
  // open menu. A menu opened in that while, as by a tray click right after
  // the panel hid, would flash and go: it opens again where it was.
  connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
    m_shownWhileActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    m_shownFor.start();
  });
  connect(m_menu.get(), &QMenu::aboutToHide, this, [this] {
    if (!m_shownWhileActive || QGuiApplication::applicationState() == Qt::ApplicationActive) return;
    if (m_shownFor.elapsed() > kDeactivationLag) return;
    const QPoint at = m_menu->pos();
    QTimer::singleShot(0, m_menu.get(), [menu = m_menu.get(), at] { menu->popup(at); });
  });
}

void StatusItem::showMenu() {
  if (m_menu) m_menu->popup(QCursor::pos());
}

void StatusItem::tellHotKeyProblems(HotKeyService& hotKeys) {
  connect(&hotKeys, &HotKeyService::problemChanged, this,
          [this, &hotKeys](const QString& name) { tellHotKeyProblem(hotKeys, name); });
  for (const QString& name : hotKeys.names()) tellHotKeyProblem(hotKeys, name);
}

void StatusItem::tellHotKeyProblem(HotKeyService& hotKeys, const QString& name) {
  const QString text = hotKeys.problemText(name);
  // The same problem again (a regrab, a second showing) is not news.
  if (text.isEmpty() || m_told.contains(name + text)) return;
  if (!m_tray || !QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) return;
  m_told.insert(name + text);
  const QString title = name == HotKeyNames::showFloatingPanel       ? tr("Nivolt Keyboard Shortcut")
                        : name == HotKeyNames::toggleLocalGeneration ? tr("Generation Mode Shortcut")
                                                                     : name;
  m_tray->showMessage(title, text, QSystemTrayIcon::Warning);
}
