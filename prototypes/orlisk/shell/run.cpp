#include "shell/run.hpp"
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>

#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <unistd.h>

#include "shell/draw_hash.hpp"
#include "shell/gl_device.hpp"
#include "shell/scroll.hpp"
#include "shell/sdl_input.hpp"

namespace orlisk {
namespace {

using Clock = std::chrono::steady_clock;

// Frames the toolkit needs after an input event before hover and click state have settled: a click
// that was pressed and released between two frames is seen as a press in one and a release in the next.
constexpr int kSettleFrames = 3;

struct SdlSession {
  SdlSession() = default;
  SdlSession(const SdlSession&) = delete;
  SdlSession& operator=(const SdlSession&) = delete;
  ~SdlSession() { SDL_Quit(); }
};

struct WindowDeleter {
  void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
struct GlContextDeleter {
  void operator()(void* context) const { SDL_GL_DeleteContext(context); }
};

// Dear ImGui's context with both back-ends, torn down in the reverse order of set-up.
struct ImGuiSession {
  bool sdl = false;
  bool gl = false;
  ImGuiSession() { ImGui::CreateContext(); }
  ImGuiSession(const ImGuiSession&) = delete;
  ImGuiSession& operator=(const ImGuiSession&) = delete;
  ~ImGuiSession() {
    if (gl) ImGui_ImplOpenGL3_Shutdown();
    if (sdl) ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }
};

// Only the real video drivers: SDL would otherwise fall back to its offscreen driver without a display
// and run with no window at all.
std::expected<void, std::string> init_video() {
  std::string errors;
  for (const char* driver : {"x11", "wayland"}) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return {};
    if (!errors.empty()) errors += "; ";
    errors += SDL_GetError();
  }
  return std::unexpected("no display server could be reached (" + errors + ")");
}

// Pixels per point. Wayland scales through the drawable size; on X11 the display's DPI, where SDL
// reports one, gives the desktop's scale, in steps of a quarter.
float display_scale() {
  if (std::string_view(SDL_GetCurrentVideoDriver()) != "x11") return 1.0F;
  float dpi = 0;
  if (SDL_GetDisplayDPI(0, &dpi, nullptr, nullptr) != 0 || !(dpi > 0)) return 1.0F;
  return std::clamp(std::round(dpi / 96.0F * 4.0F) / 4.0F, 1.0F, 4.0F);
}

float predicted_frame_seconds(SDL_Window* window) {
  SDL_DisplayMode mode{};
  if (SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0)
    return 1.0F / static_cast<float>(mode.refresh_rate);
  return 1.0F / 60.0F;
}

}  // namespace

std::expected<void, std::string> run_native(const WindowOptions& options, const AppCreator& create_app) {
  SDL_SetHint(SDL_HINT_APP_NAME, options.app_name.c_str());
  if (auto video = init_video(); !video) return video;
  const SdlSession sdl;

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  const float scale = display_scale();
  const std::unique_ptr<SDL_Window, WindowDeleter> window(
      SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       static_cast<int>(std::lround(static_cast<float>(options.width) * scale)),
                       static_cast<int>(std::lround(static_cast<float>(options.height) * scale)),
                       SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
  if (!window) return std::unexpected(std::string("cannot create the window: ") + SDL_GetError());
  const std::unique_ptr<void, GlContextDeleter> gl(SDL_GL_CreateContext(window.get()));
  if (!gl) return std::unexpected(std::string("cannot create an OpenGL 3.3 context: ") + SDL_GetError());
  SDL_GL_MakeCurrent(window.get(), gl.get());
  // Some drivers refuse vertical sync; the loop then paces its continuous frames itself.
  const bool vsync = SDL_GL_SetSwapInterval(1) == 0;

  ImGuiSession imgui;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing is saved or restored between runs
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui::GetStyle().ScaleAllSizes(scale);
  imgui.sdl = ImGui_ImplSDL2_InitForOpenGL(window.get(), gl.get());
  imgui.gl = imgui.sdl && ImGui_ImplOpenGL3_Init("#version 330 core");
  if (!imgui.gl) return std::unexpected(std::string("cannot set up the OpenGL renderer"));
  const Fonts fonts = load_fonts(*io.Fonts, scale);

  TextureRegistry textures;
  textures.device = gl_texture_device();
  textures.has_device = true;
  textures.max_side = gl_max_texture_side();

  {
    const FrameFunction frame = create_app();
    KeyPresses keys;
    ScrollSmoother scroll;
    std::optional<Clock::time_point> repaint_at;
    Clock::time_point last_frame = Clock::now();
    bool last_asked_at_once = false;
    bool frame_due = true;
    int settle = 0;
    bool must_draw = true;
    std::uint64_t drawn = 0;  // draw_hash of what the window shows
    bool quit = false;
    const float predicted = predicted_frame_seconds(window.get());

    while (!quit) {
      SDL_Event event;
      int got = 0;
      if (frame_due) {
        got = SDL_PollEvent(&event);
      } else if (repaint_at) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*repaint_at - Clock::now());
        got = SDL_WaitEventTimeout(&event, static_cast<int>(std::max<long>(wait.count(), 0)));
      } else {
        got = SDL_WaitEvent(&event);
      }
      for (; got != 0; got = SDL_PollEvent(&event)) {
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
          quit = true;
        }
        int height = 0;
        SDL_GetWindowSize(window.get(), nullptr, &height);
        note_event(event, keys, scroll, static_cast<float>(height) / scale);
        if (event.type == SDL_WINDOWEVENT) must_draw = true;  // exposed, resized, shown, ...
        frame_due = true;
        settle = kSettleFrames;
      }
      if (quit) break;
      const Clock::time_point now = Clock::now();
      if (repaint_at && *repaint_at <= now) {
        repaint_at.reset();
        frame_due = true;
      }
      if (!frame_due) continue;

      // While queued scroll input asks for frames at once, the measured step counts; after an idle spell
      // the frame is assumed to be one display refresh after the last.
      const float dt =
          last_asked_at_once ? std::chrono::duration<float>(now - last_frame).count() : predicted;
      last_frame = now;
      const Clock::time_point frame_start = now;

      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplSDL2_NewFrame();
      ImGui::NewFrame();
      FrameContext context{textures, fonts, take_frame_input(keys, take_frame_scroll(scroll, dt)),
                           std::nullopt};
      if (frame(context) == FrameOutcome::EndProcess) ::_exit(0);
      ImGui::Render();

      // A frame that would draw what the window already shows (the frames that only poll a running
      // dialog, say) is not drawn: drawing a large picture costs far more than building the frame.
      const std::uint64_t hash = draw_hash(*ImGui::GetDrawData(), textures.generation);
      const bool present = must_draw || hash != drawn;
      if (present) {
        int fb_width = 0;
        int fb_height = 0;
        SDL_GL_GetDrawableSize(window.get(), &fb_width, &fb_height);
        glViewport(0, 0, fb_width, fb_height);
        glClearColor(0.0F, 0.0F, 0.0F, 1.0F);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        SDL_GL_SwapWindow(window.get());
        drawn = hash;
        must_draw = false;
      }
      // A frame when the spare texture is due, so that its memory is given back while idle.
      const auto spare_due = free_released_textures(textures);

      const auto ask_at = [&repaint_at](Clock::time_point at) {
        repaint_at = repaint_at ? std::min(*repaint_at, at) : at;
      };
      if (context.repaint_after) ask_at(Clock::now() + *context.repaint_after);
      if (spare_due) ask_at(*spare_due);
      // Queued scroll wants the next frame at once. With vertical sync the swap paces those frames at the
      // display's rate; without it (or without a swap) they are spaced one refresh apart here, so that a
      // wheel notch moves the same distance per frame, and steps the same number of images, everywhere.
      last_asked_at_once = scroll_pending(scroll);
      const bool swap_paced = vsync && present;
      if (last_asked_at_once && !swap_paced) {
        ask_at(frame_start +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<float>(predicted)));
      }
      // While scroll frames run anyway they also settle the toolkit; running the settling frames at once
      // as well would squeeze tiny time steps between the paced ones and change how far a notch goes.
      frame_due = last_asked_at_once ? swap_paced : settle > 0;
      settle = std::max(settle - 1, 0);
    }
  }
  // The program's state (and with it the last texture handles) is gone; free their textures while the
  // context still stands.
  free_released_textures(textures);
  return {};
}

}  // namespace orlisk
