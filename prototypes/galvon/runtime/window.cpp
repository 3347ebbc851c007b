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

#include "input.hpp"
#include "layout.hpp"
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
  held_rows_timer_.setSingleShot(true);
  held_rows_timer_.setInterval(kStatusWaitsForReadMs);
  connect(&held_rows_timer_, &QTimer::timeout, this, [this] { repaint_rows({}); });
  // Idle pool threads then wait without a timeout: nothing wakes while nothing happens.
  reads_.setExpiryTimeout(-1);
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
    held_rows_timer_.stop();
    held_rows_ = {};
    update();
    repaint_pending_ = true;
  } else if (reads_running_ > 0) {
    held_rows_ |= rows->toAlignedRect();
    if (!held_rows_timer_.isActive()) held_rows_timer_.start();
  } else {
    repaint_rows(rows->toAlignedRect());
  }
}

void AppWindow::repaint_rows(QRect rows) {
  held_rows_timer_.stop();
  update(held_rows_ | rows);
  held_rows_ = {};
  repaint_pending_ = true;
}

bool AppWindow::event(QEvent* event) {
  if (event->type() == message_event_type) {
    auto* message = static_cast<MessageEvent*>(event);
    if (message->read && reads_running_ > 0) --reads_running_;
    dispatch(std::move(message->message));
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
  QPainter painter(this);
  pictures_.begin_frame(image_ids(tree_));
  // Laid out first, so that the background is filled only where no opaque picture goes over it.
  Frame layout{painter, pictures_, devicePixelRatioF()};
  layout.painting = false;
  draw(tree_, QRectF(rect()), to_qcolor(theme_.text), layout);
  painter.setClipRegion(QRegion(rect()) - layout.opaque);
  painter.fillRect(rect(), to_qcolor(theme_.background));
  painter.setClipping(false);
  Frame frame{painter, pictures_, devicePixelRatioF(), &drawn_, std::move(layout.texts)};
  draw(tree_, QRectF(rect()), to_qcolor(theme_.text), frame);
  pictures_.end_frame();
  last_painted_ = event->rect();
  ++frames_;
  if (painted) painted();
}

}  // namespace galvon
