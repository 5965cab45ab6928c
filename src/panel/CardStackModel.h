#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QTimer>

#include "effects/SpringMotion.h"

// Where each card of a stack sits: the selected card in front at full size, the
// others shifted, shrunk and faded by their distance from the stack's position
// p = selectedIndex + dragProgress. A flip pushes the stack 0.4 of a card towards
// the neighbour and snaps to it 0.2 s later; changes during a flip are ignored.
// Views animate each card towards the values here with the motion named by
// `motion`.
class CardStackModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int count READ count WRITE setCount NOTIFY countChanged)
  Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
  Q_PROPERTY(
      qreal containerHeight READ containerHeight WRITE setContainerHeight NOTIFY containerHeightChanged)
  Q_PROPERTY(qreal dragProgress READ dragProgress NOTIFY moved)
  Q_PROPERTY(qreal position READ position NOTIFY moved)
  Q_PROPERTY(bool animating READ isAnimating NOTIFY animatingChanged)
  Q_PROPERTY(Motion motion READ motion NOTIFY moved)
  Q_PROPERTY(qreal springConstant READ springConstant NOTIFY moved)
  Q_PROPERTY(qreal springDamping READ springDamping NOTIFY moved)
  Q_PROPERTY(int flipMilliseconds READ flipMilliseconds CONSTANT)

 public:
  // How the cards reach their latest values.
  enum Motion {
    Instant,     // jump (an outside change of the selection, a resize)
    Flip,        // ease in and out over flipMilliseconds
    SettleBack,  // spring, response 0.5 s, damping fraction 0.7
    SettleNext,  // spring, response 0.25 s, damping fraction 1
  };
  Q_ENUM(Motion)

  enum Role { OffsetYRole = Qt::UserRole + 1, ScaleRole, OpacityRole, DepthRole };

  struct Geometry {
    qreal offsetY = 0;
    qreal scale = 1;
    qreal opacity = 1;
    qreal depth = 0;  // drawing order: higher is on top
  };

  explicit CardStackModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return m_count; }
  void setCount(int count);
  int selectedIndex() const { return m_selected; }
  void setSelectedIndex(int index);
  qreal containerHeight() const { return m_height; }
  void setContainerHeight(qreal height);
  qreal dragProgress() const { return m_drag; }
  qreal position() const { return m_selected + m_drag; }
  bool isAnimating() const { return m_animating; }
  Motion motion() const { return m_motion; }
  qreal springConstant() const { return spring().spring; }
  qreal springDamping() const { return spring().damping; }
  static int flipMilliseconds() { return 300; }

  Geometry geometry(int index) const;

  // Starts a flip to the neighbouring card unless one is under way.
  Q_INVOKABLE void flip();
  // Settles dragProgress: back to the selected card, or on to the neighbour.
  Q_INVOKABLE void snap();

 signals:
  void countChanged();
  void selectedIndexChanged();
  void containerHeightChanged();
  void animatingChanged();
  // Every card's values may have changed; `motion` says how to get there.
  void moved();

 private:
  QtSpring spring() const;
  void publish(Motion motion);
  void setAnimating(bool animating);

  int m_count = 0;
  int m_selected = 0;
  qreal m_height = 0;
  qreal m_drag = 0;
  bool m_animating = false;
  Motion m_motion = Instant;
  QTimer m_snapTimer;
};
