#include "window.hpp"
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QRunnable>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <vistrel/imaging/cores.hpp>

#include "accessible.hpp"
#include "input.hpp"
#include "layout.hpp"
#include "picture_header.hpp"
#include "step_memory.hpp"
#include "update.hpp"

namespace galvon {

namespace {

std::atomic<std::size_t> running_jobs{0};

const QEvent::Type message_event_type = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type rebuild_event_type = static_cast<QEvent::Type>(QEvent::registerEventType());

// A job's result on its way to the UI thread.
struct MessageEvent final : QEvent {
  MessageEvent(Message m, bool from_read)
      : QEvent(message_event_type), message(std::move(m)), read(from_read) {}
  Message message;
  bool read;  // the result of a read job
};

// How long a change of the status alone waits for the read that the same step started: a read that
// ends in time has its picture painted in the same frame as the status, instead of the status first
// and the picture one frame later.
constexpr int kStatusWaitsForReadMs = 8;

// How long a read result whose picture decodes slowly waits behind the frame painted for it: the event
// loop waits once meanwhile, and Qt's platforms send what they hold for the window system before they
// wait, so that frame is on its way before the decode holds this thread.
constexpr int kFrameLeavesMs = 1;

}  // namespace

// Where jobs deliver their message. The window clears `receiver` when it goes, under the lock, so a job
// that finishes later drops its message instead of posting to a destroyed object.
struct JobInbox {
  std::mutex mutex;
  QObject* receiver = nullptr;

  void deliver(Message message, bool from_read) {
    {
      const std::lock_guard lock(mutex);
      // Posted events keep their order per receiver, so results are applied in the order they arrive.
      if (receiver) QCoreApplication::postEvent(receiver, new MessageEvent(std::move(message), from_read));
    }
    running_jobs.fetch_sub(1);
  }
};

namespace {

void run_job(Job& job, JobInbox& inbox) {
  inbox.deliver(job.run(), job.kind == JobKind::Read);
}

class JobRunnable final : public QRunnable {
 public:
  JobRunnable(Job job, std::shared_ptr<JobInbox> inbox) : job_(std::move(job)), inbox_(std::move(inbox)) {}
  void run() override { run_job(job_, *inbox_); }

 private:
  Job job_;
  std::shared_ptr<JobInbox> inbox_;
};

}  // namespace

std::size_t jobs_in_flight() {
  return running_jobs.load();
}

AppWindow::AppWindow(Viewer initial)
    : viewer_(std::move(initial)),
      tree_(view(viewer_)),
      theme_(theme(viewer_)),
      subscription_(subscription(viewer_)),
      inbox_(std::make_shared<JobInbox>()) {
  inbox_->receiver = this;
  install_window_accessibility();
  held_rows_timer_.setSingleShot(true);
  held_rows_timer_.setInterval(kStatusWaitsForReadMs);
  connect(&held_rows_timer_, &QTimer::timeout, this, [this] { repaint_rows({}); });
  deferred_timer_.setSingleShot(true);
  deferred_timer_.setInterval(kFrameLeavesMs);
  connect(&deferred_timer_, &QTimer::timeout, this, [this] { dispatch_deferred(); });
  rest_timer_.setSingleShot(true);
  rest_timer_.setInterval(kRestMs);
  connect(&rest_timer_, &QTimer::timeout, this, [] { let_go_of_step_memory(); });
  // Idle pool threads then wait without a timeout: nothing wakes while nothing happens.
  reads_.setExpiryTimeout(-1);
  reads_.setMaxThreadCount(static_cast<int>(vistrel::imaging::usable_cores()));
  exit_request = [] { QCoreApplication::exit(0); };
  setWindowTitle(QString::fromStdString(title(viewer_)));
  resize(1024, 768);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);  // every paint covers the whole window
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, to_qcolor(theme_.background));
  palette.setColor(QPalette::WindowText, to_qcolor(theme_.text));
  setPalette(palette);
}

AppWindow::~AppWindow() {
  const std::lock_guard lock(inbox_->mutex);
  inbox_->receiver = nullptr;
}

void AppWindow::dispatch(Message message) {
  // Qt delivers what is already queued before the loop returns from an exit: none of it may be applied
  // or start work that would outlive the program.
  if (exiting_) return;
  perform(galvon::update(viewer_, std::move(message)));
  // A repaint already waiting would show the state before this message, and the message's own rebuild
  // would follow it with a frame of its own (a quick read: the picture one frame after its "Loading"
  // status). Rebuilt now, the waiting repaint shows both.
  if (repaint_pending_) {
    rebuild();
  } else {
    schedule_rebuild();
  }
}

void AppWindow::perform(Task task) {
  if (Job* job = task.job()) {
    start_job(std::move(*job));
  } else if (task.is_exit()) {
    exiting_ = true;
    if (exit_request) exit_request();
  }
}

void AppWindow::start_job(Job job) {
  running_jobs.fetch_add(1);
  if (job.kind == JobKind::Read) ++reads_running_;
  if (job.kind == JobKind::Dialog) {
    // A dialog stays open as long as the user likes: it gets a thread of its own, never a pool thread
    // that reads need, and nothing waits for it at exit.
    auto shared = std::make_shared<Job>(std::move(job));
    try {
      std::thread([shared, inbox = inbox_] { run_job(*shared, *inbox); }).detach();
      return;
    } catch (const std::system_error&) {
      job = std::move(*shared);  // no thread to be had: queue it with the reads rather than drop it
    }
  }
  reads_.start(new JobRunnable(std::move(job), inbox_));
}

void AppWindow::receive_read(Message message) {
  rest_timer_.start();
  // Results keep their order: one that arrives while others are held back waits behind them.
  if (!deferred_.empty()) {
    deferred_.push_back(std::move(message));
    return;
  }
  const auto* loaded = std::get_if<ImageLoaded>(&message);
  const bool slow = loaded != nullptr && loaded->image && decodes_slowly(loaded->image->bytes);
  // The first layout of this picture will hold the thread for longer than a frame: what the key changed
  // so far (the "Loading" status held for this read) goes to the screen first, so that the key shows
  // its effect at once instead of after the decode.
  if (slow && paint_status_now()) {
    deferred_.push_back(std::move(message));
    deferred_timer_.start();
    return;
  }
  dispatch(std::move(message));
}

bool AppWindow::paint_status_now() {
  if (exiting_) return false;
  if (rebuild_pending_) rebuild();
  QRect rows = held_rows_ | rows_pending_;
  if (whole_pending_) {
    // A frame that would decode a picture, only for the next one to replace it, is left alone.
    for (const std::uint64_t id : image_ids(tree_))
      if (!pictures_.find(id)) return false;
    rows = rect();
  }
  if (rows.isEmpty()) return false;
  held_rows_timer_.stop();
  held_rows_ = {};
  repaint(rows);
  return true;
}

void AppWindow::dispatch_deferred() {
  while (!deferred_.empty()) {
    Message message = std::move(deferred_.front());
    deferred_.pop_front();
    dispatch(std::move(message));
  }
}

void AppWindow::schedule_rebuild() {
  if (rebuild_pending_) return;
  rebuild_pending_ = true;
  // Below every message already queued, so one rebuild follows the whole batch.
  QCoreApplication::postEvent(this, new QEvent(rebuild_event_type), Qt::LowEventPriority);
}

void AppWindow::rebuild() {
  rebuild_pending_ = false;
  subscription_ = subscription(viewer_);
  const QString new_title = QString::fromStdString(title(viewer_));
  if (new_title != windowTitle()) setWindowTitle(new_title);
  const Theme new_theme = theme(viewer_);
  Element tree = view(viewer_);
  if (tree == tree_ && new_theme == theme_) return;
  // A change of the status text alone (the common case when a step starts) repaints the bar, not the
  // picture above it: a smaller frame for the window system to take.
  std::optional<QRectF> rows;
  if (new_theme == theme_ && !drawn_.children.empty()) {
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter measuring(&scratch);
    Frame frame{measuring, pictures_, devicePixelRatioF()};
    rows = changed_rows(tree_, tree, drawn_, frame);
  }
  tree_ = std::move(tree);
  theme_ = new_theme;
  if (!rows) {
    repaint_whole();
  } else if (reads_running_ > 0) {
    held_rows_ |= rows->toAlignedRect();
    if (!held_rows_timer_.isActive()) held_rows_timer_.start();
  } else {
    repaint_rows(rows->toAlignedRect());
  }
}

void AppWindow::repaint_rows(QRect rows) {
  held_rows_timer_.stop();
  rows_pending_ |= held_rows_ | rows;
  held_rows_ = {};
  update(rows_pending_);
  repaint_pending_ = true;
}

void AppWindow::repaint_whole() {
  held_rows_timer_.stop();
  held_rows_ = {};
  update();
  repaint_pending_ = true;
  whole_pending_ = true;
}

bool AppWindow::report_decode_failures() {
  std::vector<DecodeFailure> failures = pictures_.take_failures();
  if (failures.empty() || exiting_) return false;
  for (DecodeFailure& failure : failures)
    perform(galvon::update(viewer_, DecodeFailed{failure.id, std::move(failure.error)}));
  Element tree = view(viewer_);
  if (tree == tree_) return false;
  tree_ = std::move(tree);
  return true;
}

bool AppWindow::event(QEvent* event) {
  if (event->type() == message_event_type) {
    auto* message = static_cast<MessageEvent*>(event);
    if (message->read) {
      if (reads_running_ > 0) --reads_running_;
      receive_read(std::move(message->message));
    } else {
      dispatch(std::move(message->message));
    }
    return true;
  }
  if (event->type() == rebuild_event_type) {
    rebuild();
    return true;
  }
  if (subscription_ == Subscription::UncapturedEvents) {
    if (auto raw = raw_event_from(*event)) {
      const bool input = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
                         event->type() == QEvent::Wheel;
      dispatch(WindowEvent{std::move(*raw)});
      // Keys and the wheel are ours alone (Tab must not move focus); the rest Qt still handles.
      if (input) return true;
    }
  }
  const bool handled = QWidget::event(event);
  // The one window closing ends the program as Q does: what is still queued is dropped the same way.
  if (event->type() == QEvent::Close && event->isAccepted()) exiting_ = true;
  return handled;
}

void AppWindow::paintEvent(QPaintEvent* event) {
  repaint_pending_ = false;
  whole_pending_ = false;
  rows_pending_ = {};
  QPainter painter(this);
  pictures_.begin_frame(image_ids(tree_));
  // Laid out first, so that the background is filled only where no opaque picture goes over it.
  const auto lay_out = [&] {
    Frame frame{painter, pictures_, devicePixelRatioF()};
    frame.painting = false;
    draw(tree_, QRectF(rect()), to_qcolor(theme_.text), frame);
    return frame;
  };
  Frame layout = lay_out();
  // A picture that could not be decoded is reported now, so that the frame that first shows its empty
  // area also shows why. The status may then take another height: the layout is made again.
  if (report_decode_failures()) {
    layout.texts.clear();
    Frame again = lay_out();
    layout.opaque = std::move(again.opaque);
    layout.texts = std::move(again.texts);
    // Only part of the window is painted now: the rest follows in a frame of its own.
    if (event->rect() != rect()) repaint_whole();
  }
  painter.setClipRegion(QRegion(rect()) - layout.opaque);
  painter.fillRect(rect(), to_qcolor(theme_.background));
  painter.setClipping(false);
  Frame frame{painter, pictures_, devicePixelRatioF(), &drawn_, std::move(layout.texts)};
  draw(tree_, QRectF(rect()), to_qcolor(theme_.text), frame);
  pictures_.end_frame();
  last_painted_ = event->rect();
  ++frames_;
  // Assistive technology hears of the status once it is on screen.
  announce_status(*this);
  rest_timer_.start();
  if (painted) painted();
}

}  // namespace galvon
