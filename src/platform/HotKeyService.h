#pragma once

#include <QHash>
#include <QKeyCombination>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Defaults;

// One combination a backend should deliver, under the name it stands for.
struct HotKeyGrab {
  QString name;
  QKeyCombination combination;
  friend bool operator==(const HotKeyGrab& a, const HotKeyGrab& b) {
    return a.name == b.name && a.combination == b.combination;
  }
};

// Why a name's combination does not work.
enum class HotKeyProblem { none, takenByAnotherProgram, noSuchKey, refusedByDesktop, unavailable };

// Where global key events come from: X11 grabs, the desktop portal, or nowhere.
// A backend reports each grab's outcome and the release of a grabbed
// combination's key, on the thread it lives on.
class HotKeyBackend : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Replaces everything grabbed so far; an empty list releases all.
  virtual void setGrabs(const QList<HotKeyGrab>& grabs) = 0;
  // The key a recorder should store for a key event: the unshifted key of the
  // physical key where the backend can tell (so Shift+\ stays Backslash).
  virtual int baseKey(int qtKey, quint32 nativeScanCode) const {
    Q_UNUSED(nativeScanCode);
    return qtKey;
  }
  // The desktop's own text for the keys it bound to a name, where it says.
  virtual QString boundTrigger(const QString& name) const {
    Q_UNUSED(name);
    return {};
  }
  // X11 grabs under XWayland see keys only while an X11 window has the focus.
  bool seesOnlyX11Windows() const { return m_onlyX11Windows; }
  void setSeesOnlyX11Windows(bool only) { m_onlyX11Windows = only; }

 signals:
  void grabResult(const QString& name, HotKeyProblem problem);
  void released(const QString& name, quint32 timestamp);

 private:
  bool m_onlyX11Windows = false;
};

// Named global shortcuts with default keys, key-up handlers and the user's own
// choice of keys, kept in the defaults store under one key per name.
//
// A name is grabbed once it has a handler. Handlers run on the service's
// thread (the GUI thread) once per press-and-release: holding the keys does
// not repeat the action. A combination that cannot be had is reported (a
// diagnostic line and `problem(name)`), never dropped silently.
class HotKeyService : public QObject {
  Q_OBJECT
 public:
  // The timestamp is the key event's X server time, 0 when unknown.
  using Handler = std::function<void(quint32 timestamp)>;

  // The process-wide service over the standard defaults and the backend that
  // suits the session, with the application's two names declared.
  static HotKeyService& shared();
  HotKeyService(Defaults& defaults, std::unique_ptr<HotKeyBackend> backend, QObject* parent = nullptr);
  ~HotKeyService() override;

  // The defaults key that holds a name's user-chosen combination: the
  // portable text of the combination, or empty for "no shortcut".
  static QString defaultsKey(const QString& name);

  // Declares a name with its default; only the first declaration counts.
  void makeShortcut(const QString& name, QKeyCombination defaultShortcut);
  // Sets the handler called when the name's key goes up, and grabs the name.
  void onKeyUp(const QString& name, Handler handler);

  QStringList names() const;
  std::optional<QKeyCombination> defaultShortcut(const QString& name) const;
  // The user's choice, else the default; nothing when the user removed it.
  std::optional<QKeyCombination> shortcut(const QString& name) const;
  // Stores the user's choice (nothing = no shortcut) and grabs it.
  void setShortcut(const QString& name, std::optional<QKeyCombination> combination);
  // Forgets the user's choice: the default applies again.
  void resetShortcut(const QString& name);
  // Another declared name that has this combination, or empty.
  QString nameUsing(QKeyCombination combination, const QString& except = {}) const;

  HotKeyProblem problem(const QString& name) const;
  // Whether the backend has answered for the name's keys at least once.
  bool isSettled(const QString& name) const;
  // The keys that fire the name now, as the user reads them: the desktop's
  // text where it bound them, else the combination; empty without a shortcut.
  QString keysText(const QString& name) const;
  // The user-facing text for a name's problem, or empty.
  QString problemText(const QString& name) const;

  // While a recorder listens, no combination is grabbed, so pressing the
  // current one reaches the recorder instead of firing it.
  void setPaused(bool paused);
  bool isPaused() const { return m_paused; }

  HotKeyBackend* backend() const { return m_backend.get(); }

  // Lets go of every key and the backend's session for good; at quit.
  void shutdown();

  // The portable text that stores a combination, and back; unreadable text
  // gives nothing.
  static QString storedText(QKeyCombination combination);
  static std::optional<QKeyCombination> fromStoredText(const QString& text);
  // The text shown to the user for a combination.
  static QString displayText(QKeyCombination combination);

 signals:
  void shortcutChanged(const QString& name);
  void problemChanged(const QString& name);
  // The backend answered for the name's keys (whether or not anything changed).
  void settled(const QString& name);

 private:
  struct Entry {
    QKeyCombination defaultShortcut;
    Handler handler;
    HotKeyProblem problem = HotKeyProblem::none;
    bool settled = false;
    std::optional<QKeyCombination> reported;  // the combination the problem is about
  };
  void regrab();
  void onGrabResult(const QString& name, HotKeyProblem problem);
  void onReleased(const QString& name, quint32 timestamp);
  void onDefaultsChanged(const QString& key);

  Defaults& m_defaults;
  std::unique_ptr<HotKeyBackend> m_backend;
  QHash<QString, Entry> m_entries;
  QStringList m_order;
  bool m_paused = false;
  bool m_shutDown = false;
};

// Picks the backend for a session: X11 grabs where the program runs on X11,
// the portal's GlobalShortcuts where the session is Wayland and offers it.
enum class HotKeyBackendKind { x11, portal, none };
HotKeyBackendKind hotKeyBackendFor(const QString& qtPlatform, bool waylandSession, bool portalOffered);

// The names the application registers.
namespace HotKeyNames {
inline const QString showFloatingPanel = QStringLiteral("showFloatingPanel");
inline const QString toggleLocalGeneration = QStringLiteral("toggleLocalGeneration");
}  // namespace HotKeyNames
