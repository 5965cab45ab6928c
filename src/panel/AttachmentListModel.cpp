/*
 * Serves the attachments of the next prompt to views, answering each role from the row's
 * LLMAttachment. Every change is wrapped in the matching insert, remove or reset notification and
 * then followed by countChanged, so bindings on count and views on the rows stay in step.
 */
#include "panel/AttachmentListModel.h"

AttachmentListModel::AttachmentListModel(QObject* parent) : QAbstractListModel(parent) {}

int AttachmentListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(m_items.size());
}

QVariant AttachmentListModel::data(const QModelIndex& index, int role) const {
  // checkIndex turns away indexes of other models, rows out of range and child indexes, so
  // m_items.at below only sees rows that exist.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const LLMAttachment& a = m_items.at(index.row());
  switch (role) {
    case IdRole:
      // Ids go out without braces; remove parses such a string back through QUuid to match it.
      return a.id.toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case FilenameRole:
      return a.filename;
    case FileExtensionRole:
      return a.fileExtension;
    case UrlRole:
      // An attachment with no url gives an empty QUrl rather than an invalid variant.
      return a.url.value_or(QUrl());
    case IconNameRole:
      return a.iconName();
    case MimeTypeRole:
      return a.fileType.name();
  }
  return {};
}

QHash<int, QByteArray> AttachmentListModel::roleNames() const {
  return {{IdRole, "attachmentId"}, {FilenameRole, "filename"}, {FileExtensionRole, "fileExtension"},
          {UrlRole, "url"},         {IconNameRole, "iconName"}, {MimeTypeRole, "mimeType"}};
}

void AttachmentListModel::append(const LLMAttachment& attachment) {
  beginInsertRows({}, int(m_items.size()), int(m_items.size()));
  m_items.append(attachment);
  endInsertRows();
  emit countChanged();
}

void AttachmentListModel::remove(const QString& id) {
  const QUuid uuid(id);
  // Walks from the end, so removing a row never shifts a row still to be checked. Each match gets
  // its own remove notification and countChanged.
  for (int row = int(m_items.size()) - 1; row >= 0; --row) {
    if (m_items.at(row).id != uuid) continue;
    beginRemoveRows({}, row, row);
    m_items.removeAt(row);
    endRemoveRows();
    emit countChanged();
  }
}

void AttachmentListModel::clear() {
  // Clearing an empty list sends no reset and no countChanged.
  if (m_items.isEmpty()) return;
  beginResetModel();
  m_items.clear();
  endResetModel();
  emit countChanged();
}
