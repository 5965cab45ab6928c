#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <variant>

#include "dictation/SpeechTypes.h"
#include "platform/Outcome.h"

template <typename T>
using SpeechExpected = Outcome<T, SpeechError>;

// The model hub that speech models come from.
//
// Listing: GET <base>/api/models/<repo>/files answers 200 with
//   {"files": [{"path": "<variant>/<file>", "size": <bytes>}, ...]}
// where <repo> is "<organisation>/<name>" and each variant is the first
// component of its files' paths.
// File: GET <base>/<repo>/resolve/main/<path> answers the file's bytes.
//
// The base address is CHATNIVOLT_HUB_BASE_URL when set. Every call blocks the
// calling thread (a background task) while it spins a local event loop.
namespace ModelHub {

QUrl baseUrl();
// The repository's files, path and size.
struct RemoteFile {
  QString path;
  qint64 size = -1;
};
SpeechExpected<QList<RemoteFile>> listFiles(const QString& repo);
// Variant names of the repository matching any of the wildcard patterns, in
// the order the hub lists them.
SpeechExpected<QStringList> listVariants(const QString& repo, const QStringList& patterns);
// Downloads every file of the variant into <destinationBase>/<repo>/<variant>.
// The files go to a hidden folder beside it first, which is renamed into place
// only once every file arrived whole, so an interrupted download never leaves
// a folder that looks like a model. Returns the variant's folder.
SpeechExpected<QString> downloadVariant(const QString& repo, const QString& variant,
                                        const QString& destinationBase,
                                        const std::function<void(double)>& progress);
// A path from the hub is used only when each component is a plain name.
bool isSafeRelativePath(const QString& path);

}  // namespace ModelHub
