#include "update.hpp"
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include <vistrel/scan.hpp>

#include "overloaded.hpp"
#include "tasks.hpp"

namespace galvon {

namespace {

struct KeyBinding {
  std::string_view lower;
  std::string_view upper;
  Action action;
};

constexpr std::array kKeyBindings{
    KeyBinding{"l", "L", Action::NextImage},
    KeyBinding{"h", "H", Action::PreviousImage},
    KeyBinding{"o", "O", Action::OpenFolder},
    KeyBinding{"q", "Q", Action::Quit},
};

constexpr float kLinesPerPixel = 0.0625f;
constexpr float kWheelDeadZone = 0.01f;

// Compares the key's text alone, so a held key that repeats gives its action again with each
// repeat. A key that is not a `CharacterKey` leaves the pointer null and is bound to nothing.
std::optional<Action> key_action(const KeyPressed& press) {
  const auto* character = std::get_if<CharacterKey>(&press.key);
  if (!character) return std::nullopt;
  for (const auto& binding : kKeyBindings) {
    if (character->text == binding.lower || character->text == binding.upper) return binding.action;
  }
  return std::nullopt;
}

Task handle(Viewer& viewer, FolderPicked picked) {
  if (!picked.folder) {
    vistrel::cancel_folder_dialog(viewer.state);
    return {};
  }
  if (vistrel::apply_scan(viewer.state, vistrel::scan_image_folder(*picked.folder)))
    return load_current(viewer);
  return {};
}

Task handle(Viewer& viewer, Navigate navigate) {
  if (vistrel::step_index(viewer.state, navigate.step)) return load_current(viewer);
  return {};
}

// A result for a request older than the newest one applied: what is on screen is newer.
bool superseded(const Viewer& viewer, std::uint64_t request) {
  return request < viewer.applied;
}

Task handle(Viewer& viewer, ImageLoaded loaded) {
  if (superseded(viewer, loaded.request)) return {};
  viewer.applied = loaded.request;
  viewer.shown = loaded.request;
  viewer.current = std::move(loaded.image);
  // The answer for an entry that the index has since moved past is still newer than the picture on
  // screen, so it is shown; the status and `loading` stay with the read still running for the index.
  if (loaded.request == viewer.requested) vistrel::finish_load(viewer.state);
  return {};
}

Task handle(Viewer& viewer, const LoadFailed& failed) {
  if (superseded(viewer, failed.request)) return {};
  viewer.applied = failed.request;
  // Only the entry at the index has its failure shown: an older read's text would name no file and read
  // as the failure of the one being loaded.
  if (failed.request == viewer.requested) vistrel::fail_load(viewer.state, "Error: " + failed.error);
  return {};
}

Task handle(Viewer& viewer, const DecodeFailed& failed) {
  // Only while the status names the picture that failed: the picture on screen answers the request of
  // the entry at the index.
  const bool named = viewer.current && viewer.current->id == failed.image &&
                     viewer.shown == viewer.requested && viewer.state.index < viewer.state.paths.size();
  if (named) vistrel::set_status(viewer.state, "Decode failed: " + failed.error);
  return {};
}

Task handle(Viewer& viewer, OpenFolder /*open*/) {
  vistrel::begin_folder_dialog(viewer.state);
  return dialog_task();
}

Task handle(Viewer& viewer, const WindowEvent& event) {
  const auto action = binding_for(event.event);
  if (!action) return {};
  switch (*action) {
    case Action::NextImage:
      return update(viewer, Navigate{+1});
    case Action::PreviousImage:
      return update(viewer, Navigate{-1});
    case Action::OpenFolder:
      return update(viewer, OpenFolder{});
    case Action::Quit:
      return {Exit{}};
  }
  return {};
}

}  // namespace

std::optional<Action> wheel_action(const WheelScrolled& wheel) {
  // A pixel delta of -32 becomes -2 lines and gives one `NextImage`; a single pixel is 0.0625
  // lines, already past the dead zone.
  const float lines = wheel.unit == ScrollUnit::Pixels ? wheel.y * kLinesPerPixel : wheel.y;
  if (!(std::fabs(lines) > kWheelDeadZone)) return std::nullopt;  // also drops NaN
  return lines > 0 ? Action::PreviousImage : Action::NextImage;
}

std::optional<Action> binding_for(const RawEvent& event) {
  return std::visit(Overloaded{
                        [](const KeyPressed& press) { return key_action(press); },
                        [](const WheelScrolled& wheel) { return wheel_action(wheel); },
                        [](const auto& /*other*/) -> std::optional<Action> { return std::nullopt; },
                    },
                    event);
}

// The message is moved from, so handlers taking their argument by value receive it without a copy.
// A new message type needs its own `handle` overload to compile here.
Task update(Viewer& viewer, Message message) {
  return std::visit([&viewer](auto&& m) { return handle(viewer, std::forward<decltype(m)>(m)); },
                    std::move(message));
}

}  // namespace galvon
