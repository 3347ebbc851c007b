#include "wayland_keymap.hpp"
#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

namespace galvon::wayland {
namespace {

struct ContextFree {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};

KeymapPtr keymap(const char* layout) {
  const std::unique_ptr<xkb_context, ContextFree> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
  return KeymapPtr(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// xkb keycodes: the evdev code plus 8.
constexpr std::uint32_t kKeyL = 46, kKeyOne = 10, kKeyReturn = 36, kKeyQ = 24;

TEST(UnmodifiedKeyText, IsTheFirstLevelOfTheLayoutThatGaveTheKeysym) {
  const auto us_ru = keymap("us,ru");
  ASSERT_TRUE(us_ru);
  struct Case {
    std::uint32_t keycode;
    xkb_keysym_t keysym;
    const char* text;
  };
  const Case cases[] = {
      {kKeyL, XKB_KEY_L, "l"},            // Shift
      {kKeyL, XKB_KEY_l, "l"},            // none, or Ctrl
      {kKeyOne, XKB_KEY_exclam, "1"},     // Shift on a key that is not a letter
      {kKeyL, XKB_KEY_Cyrillic_DE, "д"},  // Shift in the second layout
      {kKeyQ, XKB_KEY_Cyrillic_shorti, "й"},
      {kKeyL, XKB_KEY_VoidSymbol, "l"},  // a keysym no layout has: the first layout
  };
  for (const auto& c : cases)
    EXPECT_EQ(unmodified_key_text(us_ru.get(), c.keycode, c.keysym), c.text);
}

TEST(UnmodifiedKeyText, NothingForKeysWithoutACharacter) {
  const auto us = keymap("us");
  ASSERT_TRUE(us);
  EXPECT_EQ(unmodified_key_text(us.get(), kKeyReturn, XKB_KEY_Return), std::nullopt);
  EXPECT_EQ(unmodified_key_text(us.get(), 0, XKB_KEY_l), std::nullopt);  // no such keycode
  EXPECT_EQ(unmodified_key_text(nullptr, kKeyL, XKB_KEY_l), std::nullopt);
}

// The keymap of `layout` in xkb's text format, as a compositor sends it.
std::string keymap_text(const char* layout) {
  const KeymapPtr map = keymap(layout);
  if (!map) return {};
  char* text = xkb_keymap_get_as_string(map.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string copy = text ? text : "";
  std::free(text);  // NOLINT(cppcoreguidelines-no-malloc): libxkbcommon's allocation
  return copy;
}

// A compositor of the test's own on one end of a socket pair: one seat with a keyboard, whose keymap it
// sends when the keyboard is made and again when the test asks. Its loop runs on a thread of its own;
// while the test holds the lock that stall() gives, it answers nothing, as a busy compositor would.
class FakeCompositor {
 public:
  explicit FakeCompositor(std::string keymap) : keymap_(std::move(keymap)) {
    std::array<int, 2> fds{};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) return;
    client_fd_ = fds[1];
    wl_client_create(display_, fds[0]);
    wl_global_create(display_, &wl_seat_interface, 1, this, &FakeCompositor::bind_seat);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeCompositor() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
  }
  FakeCompositor(const FakeCompositor&) = delete;
  FakeCompositor& operator=(const FakeCompositor&) = delete;

  // The client's end, for WAYLAND_SOCKET.
  int client_fd() const { return client_fd_; }

  std::unique_lock<std::mutex> stall() { return std::unique_lock(mutex_); }

  // Sends `keymap` to the keyboard; only while stalled, so that the loop's thread is not inside libwayland.
  void send_keymap(std::string keymap) {
    keymap_ = std::move(keymap);
    if (keyboard_) send_keymap_to(keyboard_);
    wl_display_flush_clients(display_);
  }

 private:
  void run() {
    wl_event_loop* loop = wl_display_get_event_loop(display_);
    for (;;) {
      {
        const std::lock_guard lock(mutex_);
        if (stop_) return;
        wl_event_loop_dispatch(loop, 5);
        wl_display_flush_clients(display_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // lets stall() in
    }
  }

  void send_keymap_to(wl_resource* keyboard) const {
    const int fd = ::memfd_create("keymap", MFD_CLOEXEC);
    const auto size = keymap_.size() + 1;
    if (fd < 0 || ::write(fd, keymap_.c_str(), size) != static_cast<ssize_t>(size)) return;
    wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    ::close(fd);
  }

  static void get_keyboard(wl_client* client, wl_resource* seat, std::uint32_t id) {
    auto& self = *static_cast<FakeCompositor*>(wl_resource_get_user_data(seat));
    self.keyboard_ = wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
    self.send_keymap_to(self.keyboard_);
  }
  static void get_nothing(wl_client*, wl_resource*, std::uint32_t) {}
  static void release(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

  static void bind_seat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    static const struct wl_seat_interface seat_requests {
      &get_nothing, &get_keyboard, &get_nothing, &release
    };
    wl_resource* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(seat, &seat_requests, data, nullptr);
    wl_seat_send_capabilities(seat, WL_SEAT_CAPABILITY_KEYBOARD);
  }

  wl_display* display_ = wl_display_create();
  std::string keymap_;
  int client_fd_ = -1;
  wl_resource* keyboard_ = nullptr;
  std::mutex mutex_;
  bool stop_ = false;
  std::thread thread_;
};

// A key looks its character up in the keymap the compositor sent last, and never waits for the
// compositor to answer: with the compositor stalled, the new keymap it sent before is still the one used.
TEST(KeymapSource, UsesTheKeymapAlreadySentWithoutWaitingForTheCompositor) {
  FakeCompositor compositor(keymap_text("us"));
  ASSERT_GE(compositor.client_fd(), 0);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread reads the environment now
  ASSERT_EQ(::setenv("WAYLAND_SOCKET", std::to_string(compositor.client_fd()).c_str(), 1), 0);
  const KeymapSourcePtr source = connect_keymap_source();
  ASSERT_TRUE(source);
  EXPECT_EQ(unmodified_key_text(*source, kKeyL, XKB_KEY_l), "l");

  auto stalled = compositor.stall();
  compositor.send_keymap(keymap_text("ru"));
  auto lookup = std::async(std::launch::async,
                           [&] { return unmodified_key_text(*source, kKeyL, XKB_KEY_Cyrillic_de); });
  const bool returned = lookup.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  stalled.unlock();  // a look-up stuck waiting for an answer ends now
  EXPECT_TRUE(returned) << "the look-up waited for the compositor";
  EXPECT_EQ(lookup.get(), "\u0434");  // д, the first level of the key in the new keymap
}

}  // namespace
}  // namespace galvon::wayland
