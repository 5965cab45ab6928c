/*
 * Lists a model hub repository's files, picks the variant folders that match wildcard patterns,
 * and downloads one variant to disk. Each request waits synchronously in a local QEventLoop, with
 * a 60-second transfer timeout. Repository names, variant names and every listed path pass
 * isSafeRelativePath before they form a URL or a local path. downloadVariant writes into a hidden
 * temporary folder, checks each file against its announced length, and only then renames it over
 * the final folder, keeping any previous copy aside until the swap succeeds.
 */
#include "dictation/ModelHub.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUuid>
#include <memory>

namespace ModelHub {

namespace {

const char* const kDefaultBase = "https://hub.chatnivolt.app";

// The base path is joined with exactly one slash. For example, a base path of "/x/" and
// "api/models" give "/x/api/models".
QUrl resolve(const QString& path) {
  QUrl base = baseUrl();
  QString p = base.path();
  if (p.endsWith(QLatin1Char('/'))) p.chop(1);
  base.setPath(p + QLatin1Char('/') + path);
  return base;
}

SpeechError error(SpeechError::Kind kind, const QString& text) { return SpeechError{kind, text}; }

}  // namespace

QUrl baseUrl() {
  // The environment variable, when set and non-empty, replaces the built-in base.
  const QByteArray env = qgetenv("CHATNIVOLT_HUB_BASE_URL");
  return QUrl(env.isEmpty() ? QString::fromLatin1(kDefaultBase) : QString::fromUtf8(env));
}

// Rejects empty, absolute or backslashed paths, and any empty, "." or ".." segment or one that
// starts with a dot. So "a//b", "a/../b" and ".cache/x" fail while "org/model" passes. Listed
// files therefore can never collide with the hidden download and old-copy folders made below.
bool isSafeRelativePath(const QString& path) {
  if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))) return false;
  for (const QString& part : path.split(QLatin1Char('/'))) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
        part.startsWith(QLatin1Char('.')))
      return false;
  }
  return true;
}

SpeechExpected<QList<RemoteFile>> listFiles(const QString& repo) {
  if (!isSafeRelativePath(repo))
    return error(SpeechError::Kind::listingFailed, QStringLiteral("Invalid repository name"));
  QNetworkAccessManager nam;
  QNetworkRequest request(resolve(QStringLiteral("api/models/") + repo + QStringLiteral("/files")));
  request.setTransferTimeout(60000);
  // The unique_ptr frees the reply whenever the function returns.
  std::unique_ptr<QNetworkReply> reply(nam.get(request));
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // Blocks until the reply finishes. The transfer timeout ends a stalled request with an error,
  // which also ends the loop.
  loop.exec();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Both a network error and any status other than 200 count as failure.
  if (reply->error() != QNetworkReply::NoError || status != 200)
    return error(SpeechError::Kind::listingFailed,
                 QStringLiteral("Could not list models of %1: %2").arg(repo, reply->errorString()));
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject())
    return error(SpeechError::Kind::listingFailed, QStringLiteral("The model list could not be read"));
  QList<RemoteFile> files;
  // A missing "files" array yields an empty list, not an error.
  for (const QJsonValue& v : doc.object().value(QStringLiteral("files")).toArray()) {
    const QJsonObject o = v.toObject();
    RemoteFile f{o.value(QStringLiteral("path")).toString(),
                 qint64(o.value(QStringLiteral("size")).toDouble(-1))};
    // Only nested paths are kept, since a top-level file belongs to no variant folder.
    if (isSafeRelativePath(f.path) && f.path.contains(QLatin1Char('/'))) files.append(f);
  }
  return files;
}

SpeechExpected<QStringList> listVariants(const QString& repo, const QStringList& patterns) {
  auto files = listFiles(repo);
  if (!files.hasValue()) return files.error();
  QList<QRegularExpression> matchers;
  for (const QString& p : patterns)
    matchers.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(p)));
  QStringList variants;
  for (const RemoteFile& f : files.value()) {
    // The variant is the first path segment. Each variant is listed once, in listing order, if any
    // pattern matches the whole name. For example, "*tiny*" matches "model_tiny".
    const QString variant = f.path.section(QLatin1Char('/'), 0, 0);
    if (variants.contains(variant)) continue;
    for (const auto& m : matchers) {
      if (m.match(variant).hasMatch()) {
        variants.append(variant);
        break;
      }
    }
  }
  return variants;
}

namespace {

// Fetches one file into `target`; the whole announced body must arrive.
std::optional<SpeechError> fetchFile(QNetworkAccessManager& nam, const QString& repo, const QString& path,
                                     const QString& target, const std::function<void(qint64)>& received) {
  // Opening WriteOnly truncates any file already at target.
  QFile out(target);
  if (!out.open(QIODevice::WriteOnly))
    return error(SpeechError::Kind::downloadFailed, QStringLiteral("Could not write %1").arg(target));
  QNetworkRequest request(resolve(repo + QStringLiteral("/resolve/main/") + path));
  request.setTransferTimeout(60000);
  std::unique_ptr<QNetworkReply> reply(nam.get(request));
  bool writeFailed = false;
  qint64 count = 0;
  // Chunks go to disk as they arrive, and received gets this file's running byte count.
  QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] {
    const QByteArray chunk = reply->readAll();
    if (out.write(chunk) != chunk.size()) writeFailed = true;
    count += chunk.size();
    received(count);
  });
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  // Data that arrived after the last readyRead is collected here.
  const QByteArray rest = reply->readAll();
  if (out.write(rest) != rest.size()) writeFailed = true;
  count += rest.size();
  out.close();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
  if (reply->error() != QNetworkReply::NoError || status != 200)
    return error(SpeechError::Kind::downloadFailed,
                 QStringLiteral("Download of %1 failed: %2").arg(path, reply->errorString()));
  // The length check applies only when the server sent a Content-Length. Without one, only the
  // status and write failures are checked.
  if (writeFailed || (announced.isValid() && announced.toLongLong() != count))
    return error(SpeechError::Kind::downloadFailed, QStringLiteral("Download of %1 is incomplete").arg(path));
  return std::nullopt;
}

}  // namespace

SpeechExpected<QString> downloadVariant(const QString& repo, const QString& variant,
                                        const QString& destinationBase,
                                        const std::function<void(double)>& progress) {
  // A variant must be a single safe path segment.
  if (!isSafeRelativePath(variant) || variant.contains(QLatin1Char('/')))
    return error(SpeechError::Kind::downloadFailed, QStringLiteral("Invalid model name"));
  auto listing = listFiles(repo);
  if (!listing.hasValue()) return SpeechError{SpeechError::Kind::downloadFailed, listing.error().message};
  QList<RemoteFile> files;
  qint64 total = 0;
  for (const RemoteFile& f : listing.value()) {
    // The trailing slash keeps "small" from also taking files of "small.en".
    if (f.path.startsWith(variant + QLatin1Char('/'))) {
      files.append(f);
      // Unknown sizes add 0, so the total covers announced sizes only.
      total += qMax<qint64>(f.size, 0);
    }
  }
  if (files.isEmpty())
    return error(SpeechError::Kind::downloadFailed, QStringLiteral("No files for model %1").arg(variant));

  const QString repoFolder = QDir(destinationBase).filePath(repo);
  const QString finalFolder = QDir(repoFolder).filePath(variant);
  // The random suffix keeps two downloads of the same variant from sharing one partial folder.
  const QString partial =
      QDir(repoFolder)
          .filePath(
              QStringLiteral(".%1.download-%2").arg(variant, QUuid::createUuid().toString(QUuid::Id128)));
  if (!QDir().mkpath(partial))
    return error(SpeechError::Kind::downloadFailed, QStringLiteral("Could not create %1").arg(partial));
  // Every failure after the folder is created removes the partial download.
  auto fail = [&](const SpeechError& e) -> SpeechExpected<QString> {
    QDir(partial).removeRecursively();
    return e;
  };

  QNetworkAccessManager nam;
  qint64 done = 0;
  for (const RemoteFile& f : files) {
    // The "variant/" prefix is dropped, so files land directly under the partial folder.
    const QString target = QDir(partial).filePath(f.path.mid(variant.size() + 1));
    QDir().mkpath(QFileInfo(target).absolutePath());
    const auto e = fetchFile(nam, repo, f.path, target, [&](qint64 got) {
      // Progress is (finished bytes + this file's bytes) / total, capped at 1. With a total of
      // 100, 60 done and 50 received, it reports 1.0. A total of 0 reports only the final 1.0.
      if (progress && total > 0) progress(qMin(1.0, double(done + got) / double(total)));
    });
    if (e) return fail(*e);
    // The size on disk of the finished file is added, not its announced size.
    done += QFileInfo(target).size();
  }
  if (progress) progress(1.0);

  // Swap the finished folder in; a previous copy is moved aside first.
  QString aside;
  if (QFileInfo::exists(finalFolder)) {
    aside =
        QDir(repoFolder)
            .filePath(QStringLiteral(".%1.old-%2").arg(variant, QUuid::createUuid().toString(QUuid::Id128)));
    // If the old copy cannot be moved aside, the partial folder is removed and the old copy stays
    // in place.
    if (!QDir().rename(finalFolder, aside))
      return fail(
          error(SpeechError::Kind::downloadFailed, QStringLiteral("Could not replace %1").arg(finalFolder)));
  }
  if (!QDir().rename(partial, finalFolder)) {
    // The old copy is moved back when the new folder cannot take its place.
    if (!aside.isEmpty()) QDir().rename(aside, finalFolder);
    return fail(error(SpeechError::Kind::downloadFailed,
                      QStringLiteral("Could not move %1 into place").arg(variant)));
  }
  // The old copy is deleted only once the new folder is in place.
  if (!aside.isEmpty()) QDir(aside).removeRecursively();
  return finalFolder;
}

}  // namespace ModelHub
