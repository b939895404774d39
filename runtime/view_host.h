#pragma once

#include <QLibrary>
#include <QPointer>
#include <QWidget>

#include "runtime/plugin_registry.h"

class QLabel;

namespace kestrune::runtime {

class ViewHost;

// The C entry every app library exports under kAppEntrySymbol: it receives the view host, whose
// plugins are registered by then, and puts its interface into it with setContent.
using AppEntry = void (*)(ViewHost* host);
inline constexpr auto kAppEntrySymbol = "KestruneAppMain";

// The view the host's window shows: loads the app library, runs its entry on the event loop and
// hosts the interface it builds; it is also the registry of the platform plugins.
class ViewHost : public QWidget, public PluginRegistry {
  Q_OBJECT

 public:
  // Loads `appLibraryPath` now and queues the call of its entry, so plugins registered in the same
  // step are found by the entry's first call. A library that cannot be loaded shows the loader's
  // text.
  explicit ViewHost(const QString& appLibraryPath, QWidget* parent = nullptr);
  ~ViewHost() override;

  // The path of the app library inside the bundle: <bundle>/Frameworks/App.framework/App, where the
  // executable lives in <bundle>/bin.
  static QString defaultAppLibraryPath();

  // Replaces the hosted interface with `content` (the host takes ownership).
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  // The loader's text when the app library could not be loaded or has no entry; empty otherwise.
  const QString& loadError() const { return loadError_; }

  // Whether the app's entry has run.
  bool entryRan() const { return entryRan_; }

  QWidget* pluginView() override { return this; }

 signals:
  // Sent after the app's entry returned.
  void entryFinished();

 private:
  void runEntry();
  void showLoadError(const QString& text);

  QLibrary library_;
  AppEntry entry_ = nullptr;
  QPointer<QWidget> content_;
  QString loadError_;
  bool entryRan_ = false;
};

}  // namespace kestrune::runtime
