#pragma once

// The process service over the real core library, loaded through the real bridge, with snapshots
// and settings in the fixture's temporary directory. SetUp waits for the first live poll.

#include <gtest/gtest.h>

#include <memory>

#include "app/bridge/core_lib.h"
#include "app/repositories/impl/core_process_repository.h"
#include "process_service_fixture.h"

namespace kestrune::app::testing {

class LiveProcessServiceFixture : public ProcessServiceFixture {
 protected:
  void SetUp() override {
    ProcessServiceFixture::SetUp();
    startup = std::make_shared<CoreBridgeStartup>(lib);
    core = std::make_shared<CoreProcessRepository>(
        QStringList{QStringLiteral(KESTRUNE_CORE_LIBRARY_PATH)}, startup);
    settings = settingsServiceAt(settingsPath());
    service =
        std::make_unique<ProcessServiceImpl>(core, snapshots, tracker, settings, timers, timers);
    await(service->initialize());
    ASSERT_TRUE(waitUntil([&] { return !peer(*service).isRefreshing(); }));
    settle();
    ASSERT_FALSE(service->currentSnapshot().value()->error.has_value())
        << service->currentSnapshot().value()->error.value_or(QString()).toStdString();
  }

  // Runs one poll of the live core.
  void livePoll() {
    await(service->refresh());
    settle();
  }

  CoreLib lib;
  std::shared_ptr<CoreBridgeStartup> startup;
  std::shared_ptr<CoreProcessRepository> core;
};

}  // namespace kestrune::app::testing
