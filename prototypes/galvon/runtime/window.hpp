#pragma once

#include <QRect>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "element.hpp"
#include "layout.hpp"
#include "message.hpp"
#include "picture_cache.hpp"
#include "viewer.hpp"

namespace galvon {

struct JobInbox;

// The number of jobs started by any window that have not yet handed over their message. Workers that
// are still running (a dialog left open, a read stuck on a slow disk) must not keep the process alive.
std::size_t jobs_in_flight();

// The program's one window, and the message loop around the Viewer: every uncaptured input event
// becomes a WindowEvent, each message goes through update on the UI thread, the task it gives is run
// (read jobs on a pool, each dialog job on a thread of its own, the exit request through
// `exit_request`), and after each batch of messages the tree is rebuilt with view and the window
// repainted when the tree changed. A picture that fails to decode is reported to update as a
// DecodeFailed before the frame that first lays it out is drawn.
class AppWindow final : public QWidget {
 public:
  explicit AppWindow(Viewer initial);
  ~AppWindow() override;
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Handles one message now, on the UI thread, as if it had arrived from a job; nothing once update has
  // asked for the exit or the window has closed.
  void dispatch(Message message);

  const Viewer& viewer() const { return viewer_; }
  const PictureCache& pictures() const { return pictures_; }
  // Frames painted so far.
  std::uint64_t frames() const { return frames_; }
  // The part of the window that the last frame repainted (and handed to the window system).
  QRect last_painted() const { return last_painted_; }
  // Where the last frame put the root column's children (the main area, then the status bar).
  const RootLayout& drawn() const { return drawn_; }

  // Called for update's exit request; QCoreApplication::exit(0) unless replaced.
  std::function<void()> exit_request;
  // Called at the end of every paint.
  std::function<void()> painted;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void perform(Task task);
  void start_job(Job job);
  void receive_read(Message message);
  bool paint_status_now();
  void dispatch_deferred();
  bool report_decode_failures();
  void schedule_rebuild();
  void rebuild();
  void repaint_rows(QRect rows);
  void repaint_whole();

  Viewer viewer_;
  Element tree_;
  Theme theme_;
  Subscription subscription_;
  PictureCache pictures_;
  std::shared_ptr<JobInbox> inbox_;
  QThreadPool reads_;
  bool rebuild_pending_ = false;
  bool repaint_pending_ = false;  // asked for by a rebuild, not painted yet
  bool whole_pending_ = false;    // ... and it is the whole window
  QRect rows_pending_;            // ... or these rows
  int reads_running_ = 0;         // read jobs whose result has not been dispatched yet
  QRect held_rows_;               // status rows not repainted yet while a read runs
  QTimer held_rows_timer_;        // ... at the latest when this fires
  std::deque<Message> deferred_;  // read results held back until the frame before them is out
  QTimer deferred_timer_;         // ... which it is when this fires
  QTimer rest_timer_;             // fires once the picture on screen has rested (step_memory.hpp)
  bool exiting_ = false;  // update asked for the exit or the window closed: later messages are dropped
  std::uint64_t frames_ = 0;
  RootLayout drawn_;  // where the last frame put the root column's children
  QRect last_painted_;
};

}  // namespace galvon
