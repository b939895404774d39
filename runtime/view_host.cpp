/*
 * Loads the app library in the constructor, looks up its entry and queues runEntry on the event
 * loop, so the entry runs only after construction returns. A failed load or lookup instead puts a
 * selectable label with the loader's text in as content. setContent deletes the previous content
 * and reparents the new one into the layout. runEntry runs the entry at most once, turns any
 * exception into the same error label and then emits entryFinished. The destructor deletes the
 * content but leaves the library loaded.
 */
#include "runtime/view_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>
#include <exception>

namespace kestrune::runtime {

ViewHost::ViewHost(const QString& appLibraryPath, QWidget* parent)
    : QWidget(parent), library_(appLibraryPath) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (!library_.load()) {
    showLoadError(library_.errorString());
    return;
  }
  entry_ = reinterpret_cast<AppEntry>(library_.resolve(kAppEntrySymbol));
  if (!entry_) {
    showLoadError(library_.errorString());
    return;
  }
  QMetaObject::invokeMethod(this, &ViewHost::runEntry, Qt::QueuedConnection);
}

// The app library stays loaded for the life of the process: its widgets and statics outlive us.
ViewHost::~ViewHost() {
  delete content_;
}

QString ViewHost::defaultAppLibraryPath() {
  return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/../Frameworks/App.framework/App"));
}

void ViewHost::setContent(QWidget* content) {
  // Without this check, passing the current widget again would delete it and then add the deleted
  // widget to the layout.
  if (content_ == content) return;
  delete content_;
  content_ = content;
  if (content) {
    // content_ is a QPointer, so if Qt deletes this child first, the pointer becomes null and the
    // later delete does nothing.
    content->setParent(this);
    layout()->addWidget(content);
    content->show();
  }
}

void ViewHost::runEntry() {
  // The flag is set before the entry is called, so a second queued call does nothing even if the
  // entry throws.
  if (entryRan_) return;
  entryRan_ = true;
  try {
    entry_(this);
  } catch (const std::exception& error) {
    showLoadError(QString::fromUtf8(error.what()));
  } catch (...) {
    showLoadError(QStringLiteral("The app library's entry failed."));
  }
  emit entryFinished();
}

void ViewHost::showLoadError(const QString& text) {
  loadError_ = text;
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignCenter);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setContentsMargins(32, 32, 32, 32);
  setContent(label);
}

}  // namespace kestrune::runtime
