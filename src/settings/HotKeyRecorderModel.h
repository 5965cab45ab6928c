#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>

class HotKeyService;

// What a shortcut recorder shows and does for one hot-key name: the current
// combination, the keys held while recording, and why a combination does not
// work. While it records, the service lets go of its grabs so the current
// combination reaches the recorder instead of firing.
class HotKeyRecorderModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QString shortcutText READ shortcutText NOTIFY shortcutChanged)
  Q_PROPERTY(bool hasShortcut READ hasShortcut NOTIFY shortcutChanged)
  Q_PROPERTY(bool recording READ recording NOTIFY recordingChanged)
  Q_PROPERTY(QString pendingText READ pendingText NOTIFY pendingTextChanged)
  Q_PROPERTY(QString problemText READ problemText NOTIFY problemTextChanged)

 public:
  explicit HotKeyRecorderModel(QObject* parent = nullptr);
  ~HotKeyRecorderModel() override;

  // Tests hand in their own service; otherwise the shared one serves.
  void setService(HotKeyService* service);

  QString name() const { return m_name; }
  void setName(const QString& name);
  QString shortcutText() const;
  bool hasShortcut() const;
  bool recording() const { return m_recording; }
  QString pendingText() const { return m_pendingText; }
  QString problemText() const;

  Q_INVOKABLE void startRecording();
  Q_INVOKABLE void cancelRecording();
  // Removes the shortcut: the name then has none.
  Q_INVOKABLE void clear();
  // A key press while recording; true when the recorder used it. Escape
  // cancels, Backspace or Delete removes the shortcut, a key with Ctrl, Alt
  // or Super (or a function key) becomes the new combination.
  Q_INVOKABLE bool handleKey(int key, int modifiers, quint32 nativeScanCode);
  // A key let go while recording: keeps the held-modifiers text up to date.
  Q_INVOKABLE void handleKeyRelease(int key, int modifiers);

 signals:
  void nameChanged();
  void shortcutChanged();
  void recordingChanged();
  void pendingTextChanged();
  void problemTextChanged();

 private:
  HotKeyService& service() const;
  void listenTo(HotKeyService& service);
  void setRecording(bool recording);
  void setPendingText(const QString& text);
  void showHeldModifiers(Qt::KeyboardModifiers modifiers);
  void setRefusal(const QString& text);

  QPointer<HotKeyService> m_service;
  QPointer<HotKeyService> m_listenedTo;
  QString m_name;
  bool m_recording = false;
  QString m_pendingText;
  QString m_refusal;  // why the last key pressed was not taken
};
