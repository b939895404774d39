#pragma once

namespace kestrune::runtime {

// What the app's own window chrome asks of the window: the header and the rail drag it, a
// double-click on their empty space maximises it, and the window buttons minimise, maximise and
// close it. Runs on the event loop.
class WindowControls {
 public:
  virtual ~WindowControls() = default;

  // Lets the window system move the window with the pointer (call on a left-button press).
  virtual void startSystemMove() = 0;
  // Maximises a normal window and restores a maximised one.
  virtual void toggleMaximized() = 0;
  virtual bool isMaximized() const = 0;
  virtual bool isFullScreen() const = 0;
  virtual void setFullScreen(bool fullScreen) = 0;
  virtual void minimize() = 0;
  // Asks the window to close (the app's exit hook may hold the close until pending work is done).
  virtual void close() = 0;
};

}  // namespace kestrune::runtime
