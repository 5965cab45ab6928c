#pragma once

#include <QByteArray>
#include <QMimeType>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

// The contents an attachment carries to the prompt.
struct AttachmentContent {
  QString text;
};

// One file attached to the next prompt.
struct LLMAttachment {
  QUuid id;
  QString filename;       // last path component, extension included
  QString fileExtension;  // lower-cased
  std::optional<QUrl> url;
  QString fileIcon;  // freedesktop icon name; empty = the type's generic icon
  QMimeType fileType;
  AttachmentContent content;

  // The same file picked twice compares equal; identity, icon and text take no part.
  bool operator==(const LLMAttachment& o) const {
    return filename == o.filename && fileExtension == o.fileExtension && url == o.url &&
           fileType == o.fileType;
  }
  bool operator!=(const LLMAttachment& o) const { return !(*this == o); }

  // The icon to draw: the file's own, else the generic one of its type.
  QString iconName() const;
};

// What a file's type conforms to, by the shared MIME database's inheritance.
namespace AttachmentTypes {
bool isImage(const QMimeType& type);
bool isText(const QMimeType& type);
bool isSourceCode(const QMimeType& type);
}  // namespace AttachmentTypes

// Text from file bytes: a byte-order mark decides; else UTF-8 when the bytes
// are valid UTF-8; else the locale's encoding; else Latin-1, which reads any
// byte, so a readable file always yields its whole text.
QString decodeFileText(const QByteArray& bytes);

// Builds the attachment for one local file, or nothing: images print "Image",
// unreadable files print why, empty texts and other types add nothing quietly.
std::optional<LLMAttachment> attachmentFromFile(const QUrl& url);
