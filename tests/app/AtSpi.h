#pragma once
// Reads a running program's accessibility tree over AT-SPI, as a screen
// reader would: the names and texts of what it shows, and which item has the
// keyboard focus.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QRect>
#include <QStringList>
#include <functional>

struct AccessibleRef {
  QString service;
  QDBusObjectPath path;
};
Q_DECLARE_METATYPE(AccessibleRef)
inline QDBusArgument& operator<<(QDBusArgument& arg, const AccessibleRef& ref) {
  arg.beginStructure();
  arg << ref.service << ref.path;
  arg.endStructure();
  return arg;
}
inline const QDBusArgument& operator>>(const QDBusArgument& arg, AccessibleRef& ref) {
  arg.beginStructure();
  arg >> ref.service >> ref.path;
  arg.endStructure();
  return arg;
}

class AtSpi {
 public:
  struct Node {
    QString role;
    QString name;
    QString text;
    bool focused = false;
    bool showing = false;
    bool editable = false;
    bool readOnly = false;
    QRect extents;  // on the screen
  };

  // Turns accessibility on for programs started from now on and joins the
  // accessibility bus; false when the session has none.
  bool start() {
    qDBusRegisterMetaType<AccessibleRef>();
    qDBusRegisterMetaType<QList<AccessibleRef>>();
    QDBusConnection session = QDBusConnection::sessionBus();
    QDBusMessage set = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
        << QVariant::fromValue(QDBusVariant(true));
    session.call(set);
    const QDBusMessage address = session.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    if (address.type() != QDBusMessage::ReplyMessage) return false;
    m_bus = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address.arguments().value(0).toString(), QStringLiteral("a11y")));
    return m_bus->isConnected();
  }

  // Everything the application called `appName` shows, depth first.
  QList<Node> tree(const QString& appName) {
    QList<Node> nodes;
    const AccessibleRef root{QStringLiteral("org.a11y.atspi.Registry"),
                             QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    for (const AccessibleRef& app : children(root))
      if (property(app, QStringLiteral("Name")).toString() == appName) walk(app, nodes, 0, {});
    return nodes;
  }

  // The first showing item of a role and name; an empty node when none shows.
  Node find(const QString& appName, const QString& role, const QString& name) {
    const QList<Node> nodes = findAll(appName, role, name);
    return nodes.isEmpty() ? Node{} : nodes.constFirst();
  }

  // Every showing item of a role and name, in the tree's order.
  QList<Node> findAll(const QString& appName, const QString& role, const QString& name) {
    QList<Node> nodes;
    const AccessibleRef root{QStringLiteral("org.a11y.atspi.Registry"),
                             QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    // Only the items that match are read in full: a walk of the whole tree is slow.
    const auto matches = [&](const Node& n) { return n.role == role && n.name == name; };
    for (const AccessibleRef& app : children(root))
      if (property(app, QStringLiteral("Name")).toString() == appName) walk(app, nodes, 0, matches);
    nodes.removeIf([](const Node& n) { return !n.showing; });
    return nodes;
  }

  // The names and texts, for searching.
  QStringList texts(const QString& appName) {
    QStringList all;
    for (const Node& n : tree(appName)) {
      if (!n.name.isEmpty()) all << n.name;
      if (!n.text.isEmpty()) all << n.text;
    }
    return all;
  }

 private:
  QDBusMessage call(const AccessibleRef& ref, const QString& iface, const QString& method,
                    const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(ref.service, ref.path.path(), iface, method);
    m.setArguments(args);
    return m_bus->call(m, QDBus::Block, 2000);
  }
  QVariant property(const AccessibleRef& ref, const QString& name) {
    const QDBusMessage r = call(ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                {QStringLiteral("org.a11y.atspi.Accessible"), name});
    return r.arguments().value(0).value<QDBusVariant>().variant();
  }
  QList<AccessibleRef> children(const AccessibleRef& ref) {
    const QDBusMessage r =
        call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
    if (r.type() != QDBusMessage::ReplyMessage) return {};
    return qdbus_cast<QList<AccessibleRef>>(r.arguments().value(0));
  }
  // Reads every item, or with `only` just the role and name of each and the
  // rest of the items it accepts, which alone are listed.
  void walk(const AccessibleRef& ref, QList<Node>& nodes, int depth,
            const std::function<bool(const Node&)>& only) {
    if (depth > 40) return;
    Node node;
    node.name = property(ref, QStringLiteral("Name")).toString();
    node.role = call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"))
                    .arguments()
                    .value(0)
                    .toString();
    if (only && !only(node)) {
      for (const AccessibleRef& child : children(ref)) walk(child, nodes, depth + 1, only);
      return;
    }
    const QDBusMessage count =
        call(ref, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("CharacterCount")});
    if (count.type() == QDBusMessage::ReplyMessage) {
      const int characters = count.arguments().value(0).value<QDBusVariant>().variant().toInt();
      const QDBusMessage text =
          call(ref, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, characters});
      node.text = text.arguments().value(0).toString();
    }
    const QDBusMessage state =
        call(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState"));
    if (state.type() == QDBusMessage::ReplyMessage) {
      QList<uint> bits;
      state.arguments().value(0).value<QDBusArgument>() >> bits;
      const uint low = bits.value(0);
      node.focused = low & (1u << 12);                    // ATSPI_STATE_FOCUSED
      node.showing = low & (1u << 25);                    // ATSPI_STATE_SHOWING
      node.editable = low & (1u << 7);                    // ATSPI_STATE_EDITABLE
      node.readOnly = bits.value(1) & (1u << (43 - 32));  // ATSPI_STATE_READ_ONLY
    }
    const QDBusMessage box =
        call(ref, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"),
             {QVariant::fromValue(uint(0))});  // ATSPI_COORD_TYPE_SCREEN
    if (box.type() == QDBusMessage::ReplyMessage) {
      int x = 0, y = 0, w = 0, h = 0;
      const QDBusArgument arg = box.arguments().value(0).value<QDBusArgument>();
      arg.beginStructure();
      arg >> x >> y >> w >> h;
      arg.endStructure();
      node.extents = QRect(x, y, w, h);
    }
    nodes << node;
    for (const AccessibleRef& child : children(ref)) walk(child, nodes, depth + 1, only);
  }

  std::unique_ptr<QDBusConnection> m_bus;
};
