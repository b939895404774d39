// An app library for the view host's tests. Its entry calls a platform plugin first thing and shows
// what it found in a label, so a test can tell the plugins were registered before the entry ran.

#include <QLabel>

#include "runtime/plugins/platform_info_plugins.h"
#include "runtime/view_host.h"

extern "C" __attribute__((visibility("default"))) void KestruneAppMain(
    kestrune::runtime::ViewHost* host) {
  auto* label = new QLabel;
  label->setObjectName(QStringLiteral("testAppLabel"));
  label->setTextFormat(Qt::PlainText);
  try {
    const auto& device = host->service<kestrune::runtime::DeviceInformation>();
    label->setText(QStringLiteral("plugin ok: ") + device.kernelType);
  } catch (const std::exception& error) {
    label->setText(QStringLiteral("plugin missing: ") + QString::fromUtf8(error.what()));
  }
  host->setContent(label);
}
