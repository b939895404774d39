#pragma once

// The inspector's Details, Network, Threads and Files & Sockets tabs. Each is rebuilt from every
// published inspector view; their lists update their widgets in place.

#include <QStackedWidget>
#include <optional>

#include "app/screens/process_explorer_screen/inspector/detail_items.h"
#include "app/services/process_tree_view.h"

namespace kestrune::app {

class DetailList;
class DetailDivider;
class NetworkThroughputGraphRow;
class StateTab;

// The record's facts, identity and paths, then its security facts; a banner without a record.
class DetailsTab : public QStackedWidget {
  Q_OBJECT

 public:
  explicit DetailsTab(QWidget* parent = nullptr);

  void setData(const ProcessInspectorViewPtr& view, bool privacyMode);
  DetailList* list() const { return list_; }
  StateTab* stateTab() const { return stateTab_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  ProcessInspectorViewPtr view_;
  bool privacyMode_ = false;
  StateTab* stateTab_;
  DetailList* list_;
};

// The process's own rates and totals, then the subtree's network chart when its row is given.
class NetworkTab : public QStackedWidget {
  Q_OBJECT

 public:
  explicit NetworkTab(QWidget* parent = nullptr);

  void setData(const ProcessInspectorViewPtr& view, const std::optional<ProcessTreeRow>& row);
  DetailList* list() const { return list_; }
  StateTab* stateTab() const { return stateTab_; }
  NetworkThroughputGraphRow* graph() const { return graph_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  ProcessInspectorViewPtr view_;
  std::optional<ProcessTreeRow> row_;
  StateTab* stateTab_;
  DetailList* list_;
  DetailDivider* divider_;
  NetworkThroughputGraphRow* graph_;
};

// Whether two views show the same threads section, or the same files and sockets sections.
bool sameThreadsContent(const ProcessInspectorView& a, const ProcessInspectorView& b);
bool sameFilesAndSocketsContent(const ProcessInspectorView& a, const ProcessInspectorView& b);

// A detail list fed by one of the item builders (threads, files and sockets).
class SectionListTab : public QWidget {
  Q_OBJECT

 public:
  using Builder = DetailItems (*)(const ProcessInspectorView&, AppLocalization);
  using SameContent = bool (*)(const ProcessInspectorView&, const ProcessInspectorView&);
  SectionListTab(Builder builder, SameContent sameContent, QWidget* parent = nullptr);

  void setData(const ProcessInspectorViewPtr& view);
  DetailList* list() const { return list_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  Builder builder_;
  SameContent sameContent_;
  ProcessInspectorViewPtr view_;
  DetailList* list_;
};

// The task summary and one row per thread.
class ThreadsTab : public SectionListTab {
  Q_OBJECT

 public:
  explicit ThreadsTab(QWidget* parent = nullptr);
};

// The open files, a divider, the sockets.
class FilesAndSocketsTab : public SectionListTab {
  Q_OBJECT

 public:
  explicit FilesAndSocketsTab(QWidget* parent = nullptr);
};

}  // namespace kestrune::app
