#pragma once

#include <QtQml/qqmlregistration.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegion>
#include <QTimer>
#include <memory>

#include "platform/HeapTrim.h"
#include "platform/X11Desktop.h"

class ConversationViewModel;
class ModelManager;
class QQmlEngine;
class ThemingEngine;

// The quick-chat panel: a frameless, transparent window above the others, on
// every workspace and never on the taskbar, hidden on Escape and when it loses
// the keyboard. Hiding keeps its content. The window is cut to the shapes of
// the items named "panelCard" (with room for their own shadow when a
// compositor draws transparency, which is asked to cast none of its own), so
// no black corners show without one, and clicks beside the cards go to the
// windows below. The chat view's cards cast that shadow from the same
// outlines, handed to it as `cardOutlines`.
class FloatingPanel : public QQuickWindow {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(bool isFileImporterVisible READ isFileImporterVisible WRITE setIsFileImporterVisible NOTIFY
                 isFileImporterVisibleChanged)
  Q_PROPERTY(bool compositing READ compositing NOTIFY compositingChanged)

 public:
  // A card as drawn: its rectangle in the window, corner radius, opacity
  // (its fill's alpha included) and whether it is the chat view's own.
  struct CardOutline {
    QRectF rect;
    qreal radius = 0;
    qreal opacity = 1;
    bool inView = false;
    bool operator==(const CardOutline& o) const {
      return rect == o.rect && radius == o.radius && opacity == o.opacity && inView == o.inView;
    }
    bool operator!=(const CardOutline& o) const { return !(*this == o); }
  };

  static constexpr int kWidth = 500;
  static constexpr int kHeight = 300;
  // Defaults key of the remembered frame.
  static const QString& frameKey();

  // A panel holding the chat view. Without an engine it makes its own;
  // without a theming engine the shared one serves.
  FloatingPanel(QQmlEngine* engine, ThemingEngine* themingEngine, ModelManager* modelManager,
                ConversationViewModel* conversationModel, QWindow* parent = nullptr);
  // An empty panel: the window behaviour alone.
  explicit FloatingPanel(QWindow* parent = nullptr);
  ~FloatingPanel() override;

  // The chat view's root item, or null when the panel is empty or QML failed.
  QQuickItem* chatView() const { return m_chatView; }

  bool isFileImporterVisible() const { return m_isFileImporterVisible; }
  void setIsFileImporterVisible(bool visible);
  bool compositing() const { return m_compositing; }

  // Centres the panel on the screen under the pointer (its primary screen when none).
  void center();

  // Hands a drag on the panel's background to the window manager, only while
  // the button is down. Hides QWindow's own, so the chat view calls this one.
  Q_INVOKABLE bool startSystemMove();

 public slots:
  // Shows, raises and focuses the panel; hides it when visible.
  void toggle(quint32 x11Timestamp = 0);
  // x11Timestamp: the X server time of the key or click that asked for the panel.
  void showAndFocus(quint32 x11Timestamp = 0);

 signals:
  void isFileImporterVisibleChanged();
  void compositingChanged();
  // The quick menu's "Settings...".
  void settingsRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  // The keyboard moved to another window of this program (not a dialog of the panel).
  virtual void resignMainWindow();
  // The panel lost the keyboard.
  virtual void resignKeyWindow();

 private slots:
  void syncFileImporterVisible();

 private:
  void setUpWindow();
  void loadChatView(QQmlEngine* engine, ThemingEngine* themingEngine, ModelManager* modelManager,
                    ConversationViewModel* conversationModel);
  void onActiveChanged();
  void refreshCompositing();
  void setCompositing(bool compositing);
  void fitToContent();
  void updateShape();
  void castShadow();
  void restoreFrame();
  void saveFrame();
  void claimStates();

  bool m_isFileImporterVisible = false;
  bool m_compositing = true;
  bool m_statesToConfirm = false;
  static constexpr int kReclaims = 3;
  int m_reclaims = 0;
  // Whether this showing has had the keyboard yet, as the X server tells.
  bool m_hadFocus = false;
  std::unique_ptr<X11Desktop::FocusWatch> m_focusWatch;
  std::unique_ptr<X11Desktop::ShadowDeclineWatch> m_shadowDecline;
  // Hidden, the panel gives back what its frames freed, once they are done.
  HeapTrim m_heapTrim{std::chrono::seconds(1)};
  QPointer<QQuickItem> m_chatView;
  QQmlEngine* m_ownEngine = nullptr;
  QRegion m_shape;
  QList<CardOutline> m_cards;
  qreal m_shapeMargin = 0;
  QVariantList m_castOutlines;
  QTimer m_saveTimer;
};
