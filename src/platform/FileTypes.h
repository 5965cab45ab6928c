#pragma once

#include <QString>

// File kinds the program tells apart by name or content.
namespace FileTypes {
// The GGUF model type: files named with the extension "gguf".
inline const QString& ggufExtension() {
  static const QString ext = QStringLiteral("gguf");
  return ext;
}
bool isGguf(const QString& fileName);
// Text and source-code files can be attached to a prompt; images are told apart.
bool isText(const QString& fileName);
bool isImage(const QString& fileName);
}  // namespace FileTypes
