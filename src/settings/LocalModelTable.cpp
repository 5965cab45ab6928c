/*
 * List model behind the local models table. Row 0 is always a fixed recommended entry, followed by
 * the ModelManager's available models; reset rebuilds the rows whenever the manager reports a
 * change. Selection is a set of model ids plus an anchor row for Shift ranges, and selection or
 * audio-manager changes re-signal every row's data instead of resetting. Imports are checked, then
 * handed to the manager; deletes remove the selected files on disk and ask the manager to rescan.
 */
#include "settings/LocalModelTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "conversation/ServiceAddresses.h"
#include "dictation/AudioModelManager.h"
#include "dictation/SpeechEngine.h"
#include "platform/Diagnostics.h"
#include "platform/FileTypes.h"

namespace {
const QString kRecommendedName = QStringLiteral("Llama 3.2 3B Instruct");
}

// Rows exist from construction on, with only the recommended entry until a manager is set.
LocalModelTable::LocalModelTable(QObject* parent) : QAbstractListModel(parent) { reset(); }

LocalModel LocalModelTable::recommendedModel() {
  LocalModel model;
  model.id = QStringLiteral("recommended-llm");
  model.name = kRecommendedName;
  model.lastUsed = QStringLiteral("--");
  // A fixed text for the recommended entry, not a measured size.
  model.sizeInfo = QStringLiteral("2.02GB");
  model.fennickURL = QStringLiteral("chatnivolt/Llama-3.2-3B-Instruct-Q4_K_M-GGUF");
  model.icon = QStringLiteral("laptopcomputer");
  return model;
}

QUrl LocalModelTable::pickerFolder() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // Falls back to the home folder when there is no downloads folder.
  return QUrl::fromLocalFile(QFileInfo(downloads).isDir() ? downloads : QDir::homePath());
}

QUrl LocalModelTable::hubPage(const QString& repository) {
  return ServiceAddresses::join(ServiceAddresses::hubBase(), QLatin1Char('/') + repository);
}

void LocalModelTable::setModelManager(ModelManager* manager) {
  if (m_modelManager == manager) return;
  // Removes every connection from the old manager to this table.
  if (m_modelManager) m_modelManager->disconnect(this);
  m_modelManager = manager;
  if (manager) connect(manager, &ModelManager::availableModelsChanged, this, &LocalModelTable::reset);
  reset();
  emit modelManagerChanged();
}

void LocalModelTable::setAudioModelManager(AudioModelManager* manager) {
  if (m_audioModelManager == manager) return;
  if (m_audioModelManager) m_audioModelManager->disconnect(this);
  m_audioModelManager = manager;
  if (manager) {
    connect(manager, &AudioModelManager::downloadingModelsChanged, this, &LocalModelTable::refreshInfo);
    connect(manager, &AudioModelManager::loadingProgressValueChanged, this, &LocalModelTable::refreshInfo);
  }
  refreshInfo();
  emit audioModelManagerChanged();
}

void LocalModelTable::reset() {
  beginResetModel();
  m_rows = {recommendedModel()};
  // Selection is kept by id, so it survives the reset; the anchor is a row number and may then
  // point at another model.
  if (m_modelManager) m_rows += m_modelManager->availableModels();
  endResetModel();
}

void LocalModelTable::refreshInfo() {
  // The whole range, since progress and the downloading flags can change any row.
  if (!m_rows.isEmpty()) emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

int LocalModelTable::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent has no children.
  return parent.isValid() ? 0 : int(m_rows.size());
}

// value() returns a default LocalModel for a row out of range.
LocalModel LocalModelTable::modelAt(int row) const { return m_rows.value(row); }

QString LocalModelTable::iconName(const QString& symbol) {
  if (symbol == QLatin1String("laptopcomputer")) return QStringLiteral("computer");
  // Any other symbol gets a generic icon.
  return QStringLiteral("application-x-executable");
}

LocalModelTable::InfoKind LocalModelTable::infoKind(const LocalModel& model) const {
  // Checked in order: on disk, then the recommended entry by name (a link whenever it has a
  // repository, which recommendedModel always sets), then a download under way, else Get.
  if (model.localURL) return OnDisk;
  if (model.name == kRecommendedName) return model.fennickURL ? Link : SizeOnly;
  // Looked up by name in the audio manager's downloading map; a missing name reads as false.
  if (m_audioModelManager && m_audioModelManager->downloadingModels().value(model.name)) return Progress;
  return Get;
}

QVariant LocalModelTable::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size()) return {};
  const LocalModel& model = m_rows.at(index.row());
  // One overall progress value is shared by every row.
  const float progress = m_audioModelManager ? m_audioModelManager->loadingProgressValue() : 0.0f;
  switch (role) {
    case IdRole:
      return model.id;
    case Qt::DisplayRole:
    case NameRole:
      return model.name;
    case IconNameRole:
      return iconName(model.icon);
    case SectionRole:
      return index.row() == 0 ? QStringLiteral("Recommended") : QStringLiteral("Imported");
    case SectionStartRole:
      // True for rows 0 and 1, the first row of each section.
      return index.row() <= 1;
    case InfoKindRole:
      return infoKind(model);
    case InfoTextRole:
      if (model.localURL) return model.sizeInfo.value_or(QString()) + QStringLiteral(" on disk");
      return model.sizeInfo.value_or(QStringLiteral("--"));
    case LinkRole:
      return model.fennickURL ? hubPage(*model.fennickURL) : QUrl();
    case ProgressTextRole:
      // A progress of 0.456 gives "46%".
      return QString::asprintf("%.0f", double(progress) * 100) + QLatin1Char('%');
    case ProgressRole:
      return progress;
    case SelectedRole:
      return m_selectedModels.contains(model.id);
  }
  return {};
}

QHash<int, QByteArray> LocalModelTable::roleNames() const {
  return {{IdRole, "modelId"},
          {NameRole, "name"},
          {IconNameRole, "iconName"},
          {SectionRole, "section"},
          {SectionStartRole, "sectionStart"},
          {InfoKindRole, "infoKind"},
          {InfoTextRole, "infoText"},
          {LinkRole, "link"},
          {ProgressTextRole, "progressText"},
          {ProgressRole, "progress"},
          {SelectedRole, "selected"}};
}

void LocalModelTable::select(int row, int modifiers) {
  if (row < 0 || row >= m_rows.size()) return;
  const QString id = m_rows.at(row).id;
  QSet<QString> next;
  // A Shift range runs from the anchor set by the last plain or Ctrl click and leaves it where it
  // is; with Ctrl too the range is added to the selection, otherwise it replaces it. Anchor 2 and
  // a Shift-click on row 5 select rows 2 to 5. With no anchor or one past the end, the click falls
  // through to the branches below.
  if (modifiers & Qt::ShiftModifier && m_anchor && *m_anchor < m_rows.size()) {
    next = (modifiers & Qt::ControlModifier) ? m_selectedModels : QSet<QString>();
    for (int r = std::min(row, *m_anchor); r <= std::max(row, *m_anchor); ++r) next.insert(m_rows.at(r).id);
  } else if (modifiers & Qt::ControlModifier) {
    next = m_selectedModels;
    // remove returns false when the id was absent, so Ctrl toggles the row.
    if (!next.remove(id)) next.insert(id);
    m_anchor = row;
  } else {
    next = {id};
    m_anchor = row;
  }
  setSelectedModels(next);
}

void LocalModelTable::setSelectedModels(const QSet<QString>& ids) {
  // An equal set skips both the refresh and the signal.
  if (ids == m_selectedModels) return;
  m_selectedModels = ids;
  refreshInfo();
  emit selectionChanged();
}

void LocalModelTable::importPicked(const QList<QUrl>& urls) {
  // The picker offers GGUF files only; a name typed into it may still name
  // anything, so the pick is checked the way the picker would.
  for (const QUrl& url : urls) {
    const QString name = url.fileName();
    const QFileInfo info(url.toLocalFile());
    // The first bad file ends the import, and none of the picked files is imported.
    if (!url.isLocalFile() || !info.exists())
      return importFailed(
          QStringLiteral("The file “%1” couldn’t be opened because there is no such file.").arg(name));
    if (!info.isFile() || !FileTypes::isGguf(name))
      return importFailed(
          QStringLiteral("The file “%1” couldn’t be opened because it isn’t in the correct format.")
              .arg(name));
  }
  importModels(urls);
}

void LocalModelTable::importFailed(const QString& description) {
  // A failed import is only logged.
  printLine(QStringLiteral("Import failed: ") + description);
}

void LocalModelTable::importModels(const QList<QUrl>& urls) {
  // Access to a picked file is always granted here. The manager copies on a
  // worker and rescans when the copy is done.
  if (m_modelManager) return m_modelManager->importModels(urls);
  // Without a manager each file is copied directly.
  for (const QUrl& url : urls) copyModelToDocuments(url);
}

void LocalModelTable::deleteSelectedModels() {
  const QList<LocalModel> available =
      m_modelManager ? m_modelManager->availableModels() : QList<LocalModel>();
  for (const QString& id : m_selectedModels) {
    const auto it =
        std::find_if(available.cbegin(), available.cend(), [&](const LocalModel& m) { return m.id == id; });
    // Only selected ids the manager lists with a local file URL are deleted; the recommended entry
    // and unknown ids are skipped.
    if (it == available.cend() || !it->localURL || !it->localURL->isLocalFile()) continue;
    const QString path = it->localURL->toLocalFile();
    // Looked at without following a symbolic link: a link goes, never its target.
    const QFileInfo entry(path);
    // A dangling link does not exist but is still a link, so it is removed too.
    if (!entry.exists() && !entry.isSymLink()) continue;
    bool removed = false;
    QString error;
    // Real folders go with their contents; a link to a folder falls to QFile::remove, which
    // removes only the link.
    if (entry.isDir() && !entry.isSymLink()) {
      removed = QDir(path).removeRecursively();
      if (!removed) error = QStringLiteral("The folder “%1” couldn’t be removed.").arg(entry.fileName());
    } else {
      QFile file(path);
      removed = file.remove();
      if (!removed) error = file.errorString();
    }
    if (!removed) printLine(QStringLiteral("Error deleting local model: ") + error);
  }
  // The rescan runs whether or not each delete succeeded.
  if (m_modelManager) m_modelManager->fetchLocalModels();
}

void LocalModelTable::downloadSpeechModel(const QString& name) {
  if (!m_audioModelManager) return;
  auto downloading = m_audioModelManager->downloadingModels();
  // The name is marked as downloading before the download starts, so infoKind shows Progress for
  // that row.
  downloading[name] = true;
  m_audioModelManager->setDownloadingModels(downloading);
  // Whatever the row, the engine's default variant for this machine is fetched.
  m_audioModelManager->downloadSpeechModel(SpeechEngine::recommendedModels().defaultModel, false);
}

void LocalModelTable::refreshSpeechModels() {
  if (m_audioModelManager) m_audioModelManager->refreshSpeechModels();
}
