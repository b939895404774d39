#pragma once
// The composition root: the one place that puts the shell and the explorer screen together.

class QWidget;

namespace kestrune::app {

namespace di {
class ComponentProviderTree;
}

// The app's root view inside `tree`: the shell holding the explorer screen, both on the services
// and platform plugins `tree` provides (what buildAppRoot is given to make).
QWidget* createKestruneRoot(di::ComponentProviderTree& tree);

}  // namespace kestrune::app
