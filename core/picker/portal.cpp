#include "portal.hpp"
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include <vistrel/picker/portal_answer.hpp>
#include <vistrel/picker/portal_request.hpp>
#include <vistrel/utf8.hpp>

namespace vistrel::picker {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalObject = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kOwnerChangedRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.portal.Desktop'";

struct BusDeleter {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SlotDeleter {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct MessageDeleter {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

struct BusError {
  sd_bus_error error{nullptr, nullptr, 0};  // SD_BUS_ERROR_NULL, which is a C compound literal
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error); }
};

struct Response {
  std::uint32_t code = 0;
  std::vector<std::string> uris;
};

// A Response seen on the request's path, kept with its sender until the OpenFile reply tells which
// connection is the portal. `answer` is empty when its contents could not be read.
struct SeenResponse {
  std::string sender;
  std::optional<Response> answer;
};

struct Waiting {
  bool replied = false;
  bool call_failed = false;
  std::string portal;                   // the unique name that answered OpenFile
  std::vector<std::string> departed;    // connections seen giving up the portal's name
  std::vector<SeenResponse> responses;  // in arrival order
};

PortalOutcome unusable() {
  return PortalOutcome{.usable = false, .folder = std::nullopt};
}

PortalOutcome answered(std::optional<std::filesystem::path> folder) {
  return PortalOutcome{.usable = true, .folder = std::move(folder)};
}

// True when reading the file chooser's version fails naming the interface: the portal runs but has no
// file chooser. Every other failure is left for OpenFile to show.
bool lacks_file_chooser(sd_bus* bus) {
  BusError error;
  std::uint32_t version = 0;
  const int r = sd_bus_get_property_trivial(bus, kPortalName, kPortalObject, kFileChooser, "version",
                                            &error.error, 'u', &version);
  return r < 0 && error.error.message != nullptr && std::strstr(error.error.message, kFileChooser) != nullptr;
}

std::optional<Response> read_response(sd_bus_message* m) {
  Response response;
  if (sd_bus_message_has_signature(m, "ua{sv}") <= 0) return std::nullopt;
  if (sd_bus_message_read(m, "u", &response.code) < 0) return std::nullopt;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return std::nullopt;
  for (;;) {
    const int entry = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv");
    if (entry < 0) return std::nullopt;
    if (entry == 0) break;
    const char* key = nullptr;
    if (sd_bus_message_read(m, "s", &key) < 0) return std::nullopt;
    if (std::strcmp(key, "uris") == 0) {
      // Any type but "as" makes the answer unreadable.
      if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "as") <= 0) return std::nullopt;
      if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") <= 0) return std::nullopt;
      response.uris.clear();
      const char* uri = nullptr;
      int got = 0;
      while ((got = sd_bus_message_read(m, "s", &uri)) > 0)
        response.uris.emplace_back(uri);
      if (got < 0) return std::nullopt;
      if (sd_bus_message_exit_container(m) < 0) return std::nullopt;  // the array
      if (sd_bus_message_exit_container(m) < 0) return std::nullopt;  // the variant
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return std::nullopt;
    }
    if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
  }
  if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
  return response;
}

// Handlers never fail towards sd-bus (a failure there would end the wait as if the bus had gone), and
// nothing may unwind through its C frames: the only thing that can throw here is allocation.
int on_reply(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) noexcept {
  auto& waiting = *static_cast<Waiting*>(userdata);
  waiting.replied = true;
  if (sd_bus_message_is_method_error(m, nullptr) != 0) {
    waiting.call_failed = true;
    return 0;
  }
  const char* sender = sd_bus_message_get_sender(m);
  try {
    waiting.portal = sender != nullptr ? sender : "";
  } catch (...) {
    waiting.call_failed = true;  // without the portal's name no answer could be recognised
  }
  return 0;
}

int on_response(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) noexcept {
  auto& waiting = *static_cast<Waiting*>(userdata);
  const char* sender = sd_bus_message_get_sender(m);
  if (sender == nullptr) return 0;
  // Any connection can send a signal to us; only the portal's own Response counts.
  if (waiting.replied && waiting.portal != sender) return 0;
  try {
    waiting.responses.push_back(SeenResponse{sender, read_response(m)});
  } catch (...) {  // NOLINT(bugprone-empty-catch): an answer that cannot be kept is dropped
  }
  return 0;
}

int on_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) noexcept {
  auto& waiting = *static_cast<Waiting*>(userdata);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  if (std::strcmp(name, kPortalName) != 0 || *old_owner == '\0') return 0;
  try {
    waiting.departed.emplace_back(old_owner);
  } catch (...) {  // NOLINT(bugprone-empty-catch): as if the signal had not come
  }
  return 0;
}

// The outcome once enough has arrived; nothing while the request is still open.
std::optional<PortalOutcome> settled(const Waiting& waiting) {
  if (waiting.call_failed) return unusable();
  if (!waiting.replied) return std::nullopt;
  for (const SeenResponse& seen : waiting.responses) {
    if (seen.sender != waiting.portal) continue;
    if (!seen.answer) return unusable();
    return answered(portal_answer(seen.answer->code, seen.answer->uris));
  }
  for (const std::string& gone : waiting.departed)
    if (gone == waiting.portal) return answered(std::nullopt);
  return std::nullopt;
}

Message open_file_call(sd_bus* bus, const std::string& title, const std::string& token) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kPortalName, kPortalObject, kFileChooser, "OpenFile") < 0)
    return nullptr;
  Message m(raw);
  const int r = sd_bus_message_append(m.get(), "ssa{sv}", "", title.c_str(), 4,  //
                                      "handle_token", "s", token.c_str(),        //
                                      "multiple", "b", 0,                        //
                                      "directory", "b", 1,                       //
                                      "filters", "a(sa(us))", 0);
  return r < 0 ? nullptr : std::move(m);
}

}  // namespace

PortalOutcome ask_portal(std::string_view title) {
  sd_bus* raw_bus = nullptr;
  if (sd_bus_open_user(&raw_bus) < 0) return unusable();
  const Bus bus(raw_bus);
  if (lacks_file_chooser(bus.get())) return unusable();

  const char* unique_name = nullptr;
  if (sd_bus_get_unique_name(bus.get(), &unique_name) < 0) return unusable();
  const std::optional<std::string> token = make_handle_token();
  if (!token) return unusable();
  const std::string path = request_path(unique_name, *token);

  // The handlers point into `waiting`, so the slots that hold them are declared after it and go first.
  Waiting waiting;
  sd_bus_slot* raw_slot = nullptr;
  if (sd_bus_match_signal(bus.get(), &raw_slot, nullptr, path.c_str(), kRequest, "Response", on_response,
                          &waiting) < 0)
    return unusable();
  const Slot response_match(raw_slot);
  // Without this match a vanished portal would go unnoticed, but the request itself still works.
  raw_slot = nullptr;
  (void)sd_bus_add_match(bus.get(), &raw_slot, kOwnerChangedRule, on_owner_changed, &waiting);
  const Slot owner_match(raw_slot);

  const Message call = open_file_call(bus.get(), utf8_lossy(title), *token);
  if (!call) return unusable();
  raw_slot = nullptr;
  // The reply comes at once, but the caller waits for the dialog with no time limit, so neither may time out.
  if (sd_bus_call_async(bus.get(), &raw_slot, call.get(), on_reply, &waiting, UINT64_MAX) < 0)
    return unusable();
  const Slot pending_call(raw_slot);

  for (;;) {
    if (std::optional<PortalOutcome> outcome = settled(waiting)) return *outcome;
    int r = sd_bus_process(bus.get(), nullptr);
    if (r > 0) continue;
    if (r == 0) r = sd_bus_wait(bus.get(), UINT64_MAX);
    if (r < 0 && r != -EINTR) {
      // The connection is gone. A request that was never taken is handed to the fallback; one the portal
      // took can no longer be answered.
      if (std::optional<PortalOutcome> outcome = settled(waiting)) return *outcome;
      return waiting.replied ? answered(std::nullopt) : unusable();
    }
  }
}

}  // namespace vistrel::picker
