#pragma once

namespace kestrune::runtime {
class FileDialogs;
class WindowControls;
}  // namespace kestrune::runtime

namespace kestrune::app {

class AppUpdateService;
class ProcessService;
class SettingsService;

// What the root hands the explorer screen: the services it reads and calls and the platform
// services its actions use. Every referenced object outlives the screen.
struct ExplorerScreenDependencies {
  ProcessService& processService;
  SettingsService& settingsService;
  AppUpdateService& updateService;
  runtime::FileDialogs& fileDialogs;
  runtime::WindowControls* window = nullptr;
};

}  // namespace kestrune::app
