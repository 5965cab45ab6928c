/*
 * Turns a local file into a prompt attachment. It checks that the file opens, asks one shared MIME
 * database for its type, sorts that type by inheritance into image, text or source, and decodes
 * text files through a chain of fallback encodings. The AttachmentTypes tests also decide which
 * attachments inlineAttachments writes into the prompt, so changing what counts as text or source
 * changes what gets sent.
 */
#include "panel/LLMAttachment.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringConverter>
#include <QStringDecoder>
#include <array>

#include "platform/Diagnostics.h"

namespace {

// Built on first use and then shared; a function-local static is initialised once, even across
// threads.
const QMimeDatabase& mimeDatabase() {
  static const QMimeDatabase db;
  return db;
}

}  // namespace

QString LLMAttachment::iconName() const {
  if (!fileIcon.isEmpty()) return fileIcon;
  return fileType.genericIconName();
}

namespace AttachmentTypes {

// The type's own name is checked first, then every ancestor, so a type that only inherits an image
// type still counts as an image.
bool isImage(const QMimeType& type) {
  if (!type.isValid()) return false;
  if (type.name().startsWith(QLatin1String("image/"))) return true;
  const QStringList all = type.allAncestors();
  return std::any_of(all.begin(), all.end(),
                     [](const QString& name) { return name.startsWith(QLatin1String("image/")); });
}

// An invalid type is refused before inherits is asked.
bool isText(const QMimeType& type) { return type.isValid() && type.inherits(QStringLiteral("text/plain")); }

bool isSourceCode(const QMimeType& type) {
  // Program sources and scripts; markup and data formats are plain text only.
  static const std::array<const char*, 30> sources = {"text/x-csrc",
                                                      "text/x-chdr",
                                                      "text/x-c++src",
                                                      "text/x-c++hdr",
                                                      "text/x-objcsrc",
                                                      "text/x-objc++src",
                                                      "text/x-swift",
                                                      "text/x-java",
                                                      "text/x-python",
                                                      "text/x-python3",
                                                      "application/x-shellscript",
                                                      "application/x-perl",
                                                      "application/x-ruby",
                                                      "application/x-php",
                                                      "application/javascript",
                                                      "text/javascript",
                                                      "text/x-go",
                                                      "text/rust",
                                                      "text/x-csharp",
                                                      "text/x-asm",
                                                      "text/x-kotlin",
                                                      "text/x-scala",
                                                      "text/x-lua",
                                                      "text/x-pascal",
                                                      "text/x-fortran",
                                                      "text/x-haskell",
                                                      "text/x-ocaml",
                                                      "text/x-dsrc",
                                                      "text/x-vala",
                                                      "application/x-m4"};
  // inherits also matches a type that descends from a listed name, so a subtype of a listed source
  // type counts as source too.
  if (!type.isValid()) return false;
  return std::any_of(sources.begin(), sources.end(),
                     [&](const char* name) { return type.inherits(QLatin1String(name)); });
}

}  // namespace AttachmentTypes

QString decodeFileText(const QByteArray& bytes) {
  // A byte-order mark picks the decoder, and that decoder reads all of the bytes.
  if (const auto marked = QStringConverter::encodingForData(bytes)) {
    QStringDecoder decoder(*marked);  // skips the mark itself
    return decoder(bytes);
  }
  // Stateless, so hasError reports on this buffer alone; an invalid sequence makes the UTF-8
  // attempt fail, and the locale's encoding is tried next.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  QStringDecoder local(QStringConverter::System, QStringConverter::Flag::Stateless);
  text = local(bytes);
  if (!local.hasError()) return text;
  // Latin-1 maps each byte to one character, so this last step cannot fail.
  return QString::fromLatin1(bytes);
}

std::optional<LLMAttachment> attachmentFromFile(const QUrl& url) {
  // A non-file URL gives an empty path, which the open check below reports.
  const QString path = url.toLocalFile();
  LLMAttachment attachment;
  attachment.filename = QFileInfo(path).fileName();
  attachment.fileExtension = QFileInfo(path).suffix().toLower();

  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
    printLine(path.isEmpty() ? QStringLiteral("The file is not a local file.") : file.errorString());
    return std::nullopt;
  }
  const QMimeType type = mimeDatabase().mimeTypeForFile(path);
  // The database falls back to its default type for a file it cannot name, and isDefault drops
  // those files without a message.
  if (!type.isValid() || type.isDefault()) return std::nullopt;
  attachment.fileType = type;

  // Images are checked before text, so an image type stops here with "Image" even if it also
  // inherits a text type.
  if (AttachmentTypes::isImage(type)) {
    printLine(QStringLiteral("Image"));
    return std::nullopt;
  }
  if (!AttachmentTypes::isText(type)) return std::nullopt;

  // The whole file is read into memory at once.
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    printLine(file.errorString());
    return std::nullopt;
  }
  const QString text = decodeFileText(bytes);
  // A file that decodes to nothing is dropped without a message.
  if (text.isEmpty()) return std::nullopt;

  attachment.fileIcon = type.iconName();
  attachment.url = url;
  // A fresh id each time; operator== ignores it, so the same file picked twice still compares
  // equal.
  attachment.id = QUuid::createUuid();
  attachment.content.text = text;
  return attachment;
}
