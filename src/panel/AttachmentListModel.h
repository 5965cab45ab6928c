#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QList>

#include "panel/LLMAttachment.h"

// The attachments of the next prompt, shared by both input cards and the strip.
class AttachmentListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The chat view owns its attachment list.")
  Q_PROPERTY(int count READ count NOTIFY countChanged)
 public:
  enum Role {
    IdRole = Qt::UserRole + 1,
    FilenameRole,
    FileExtensionRole,
    UrlRole,
    IconNameRole,
    MimeTypeRole
  };
  Q_ENUM(Role)

  explicit AttachmentListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return int(m_items.size()); }
  const QList<LLMAttachment>& attachments() const { return m_items; }
  void append(const LLMAttachment& attachment);
  // Removes every attachment with this id; the others keep their order.
  Q_INVOKABLE void remove(const QString& id);
  Q_INVOKABLE void clear();

 signals:
  void countChanged();

 private:
  QList<LLMAttachment> m_items;
};
