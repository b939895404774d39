/*
 * Turns the refusal a folder-walk handle carries into one sentence per interface language, with
 * the refused path put into the app's wording for each kind of refusal.
 */
#include "app/repositories/impl/folder_refusal_text.h"

#include <QFile>
#include <cstring>

namespace kestrune::app {

TextInBothLanguages refusalText(const folders::PrivateHandle& handle) {
  // The path's bytes are decoded with Qt's file-name encoding, so a non-ASCII name reads as the
  // system names it.
  const QString part = QFile::decodeName(QByteArray::fromStdString(handle.part().string()));
  switch (handle.refusal()) {
    case folders::Refusal::none:
      return {};
    case folders::Refusal::link:
      return txBoth("%1 is a link", "%1 ist ein Link").arg(part);
    case folders::Refusal::not_folder:
      return txBoth("%1 is not a folder", "%1 ist kein Ordner").arg(part);
    case folders::Refusal::not_file:
      return txBoth("%1 is not a regular file", "%1 ist keine reguläre Datei").arg(part);
    case folders::Refusal::other_owner:
      return txBoth("%1 belongs to another user", "%1 gehört einem anderen Benutzer").arg(part);
    case folders::Refusal::open_to_others:
      return txBoth("%1 can be written by other users", "%1 ist für andere Benutzer beschreibbar")
          .arg(part);
    case folders::Refusal::system:
      // The system's reason is its own text, the same in both languages.
      return txBoth("%1: %2", "%1: %2")
          .arg(part, QString::fromLocal8Bit(std::strerror(handle.error())));
  }
  // A refusal value that none of the cases names falls through to empty text.
  return {};
}

}  // namespace kestrune::app
