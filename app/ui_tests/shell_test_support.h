#pragma once

// What the app shell's tests share: a private home (HOME and the XDG folders in a temporary
// directory, so the preference file, the log and the snapshots land there), a top-level widget that
// plays the host's window with the eight real platform plugins, and a component registry of the
// app's real components over them (the core library loaded from the build).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "app/app/app_bootstrap.h"
#include "app/app/app_launcher.h"
#include "app/composition_root.h"
#include "app/di/di.h"
#include "app/repositories/impl/core_process_repository.h"
#include "app/repositories/settings_repository.h"
#include "app/services/settings_service.h"
#include "runtime/generated_plugin_registrant.h"
#include "runtime/plugin_registry.h"
#include "runtime/plugins/preference_store_plugin.h"

namespace kestrune::app::testing {

// HOME and the XDG folders in a fresh temporary directory for the life of the object.
class PrivateHome {
 public:
  PrivateHome() {
    saved_ = {qgetenv("HOME"), qgetenv("XDG_CONFIG_HOME"), qgetenv("XDG_DATA_HOME"),
              qgetenv("XDG_CACHE_HOME")};
    qputenv("HOME", dir_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir_.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (dir_.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CACHE_HOME", (dir_.path() + QStringLiteral("/cache")).toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrune"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrune"));
  }
  ~PrivateHome() {
    const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
    for (int i = 0; i < 4; ++i) {
      if (saved_[static_cast<std::size_t>(i)].isNull()) {
        qunsetenv(names[i]);
      } else {
        qputenv(names[i], saved_[static_cast<std::size_t>(i)]);
      }
    }
  }

  QString path() const { return dir_.path(); }
  QString preferenceFile() const {
    return dir_.path() + QStringLiteral("/config/Kestrune/Kestrune.conf");
  }
  QString appSupport() const { return dir_.path() + QStringLiteral("/data/Kestrune/Kestrune"); }

 private:
  QTemporaryDir dir_;
  std::array<QByteArray, 4> saved_;
};

// The host window's stand-in: a top-level widget that is the plugins' view.
class TestPluginHost : public QWidget, public runtime::PluginRegistry {
 public:
  TestPluginHost() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  QWidget* pluginView() override { return this; }

  // Puts `content` in the window (as the view host does).
  void setContent(QWidget* content) { layout()->addWidget(content); }
};

// A private home, a host window with the eight plugins and a registry of the app's components.
struct AppShell {
  AppShell() { runtime::RegisterGeneratedPlugins(*host); }
  // The views go before the services they show.
  ~AppShell() { host.reset(); }

  // Starts the launcher over buildAppRoot with the app's root view in the host window.
  AppLauncher& launch() {
    launcher =
        new AppLauncher([this] { return buildAppRoot(registry, *host, createKestruneRoot); });
    host->setContent(launcher);
    return *launcher;
  }

  PrivateHome home;
  std::unique_ptr<TestPluginHost> host = std::make_unique<TestPluginHost>();
  di::ComponentRegistry registry{[this](di::ComponentRegistry& self) {
    di::registerKestruneComponents(self, *host);
    self.replaceFactory<ProcessRepository>([] {
      return std::make_shared<CoreProcessRepository>(
          QStringList{QStringLiteral(KESTRUNE_CORE_LIBRARY_PATH)});
    });
  }};
  AppLauncher* launcher = nullptr;
};

}  // namespace kestrune::app::testing
