#pragma once
// Puts the explorer's frame into the screen's slots: the navigation rail, the window header, the
// toolbar and the subtree focus bar, each bound to the screen's services and actions.

namespace kestrune::app {

class ProcessExplorerScreen;

// Builds the four pieces and hands them to `screen`, which owns them.
void installExplorerChrome(ProcessExplorerScreen& screen);

}  // namespace kestrune::app
