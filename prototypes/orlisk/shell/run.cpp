#include "shell/run.hpp"
#include <chrono>
#include <cmath>
#include <future>
#include <memory>

#include <GL/gl.h>
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <unistd.h>

#include "shell/draw_hash.hpp"
#include "shell/frame_schedule.hpp"
#include "shell/gl_device.hpp"
#include "shell/scroll.hpp"
#include "shell/sdl_input.hpp"
#include "shell/window_system.hpp"

namespace orlisk {
namespace {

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

// The window with its current OpenGL context.
struct GlWindow {
  std::unique_ptr<SDL_Window, WindowDeleter> window;
  std::unique_ptr<void, GlContextDeleter> gl;
  bool vsync = false;
};

// Dear ImGui's context with both back-ends, torn down in the reverse order of set-up. The font atlas is
// the caller's and must outlive it.
struct ImGuiSession {
  bool sdl = false;
  bool gl = false;
  explicit ImGuiSession(ImFontAtlas& fonts) { ImGui::CreateContext(&fonts); }
  ImGuiSession(const ImGuiSession&) = delete;
  ImGuiSession& operator=(const ImGuiSession&) = delete;
  ~ImGuiSession() {
    if (gl) ImGui_ImplOpenGL3_Shutdown();
    if (sdl) ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
  }
};

std::expected<GlWindow, std::string> open_window(const WindowOptions& options, float scale) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  GlWindow w;
  w.window.reset(SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  static_cast<int>(std::lround(static_cast<float>(options.width) * scale)),
                                  static_cast<int>(std::lround(static_cast<float>(options.height) * scale)),
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
  if (!w.window) return std::unexpected(std::string("cannot create the window: ") + SDL_GetError());
  w.gl.reset(SDL_GL_CreateContext(w.window.get()));
  if (!w.gl) return std::unexpected(std::string("cannot create an OpenGL 3.3 context: ") + SDL_GetError());
  SDL_GL_MakeCurrent(w.window.get(), w.gl.get());
  // Some drivers refuse vertical sync; the schedule then paces continuous frames itself.
  w.vsync = SDL_GL_SetSwapInterval(1) == 0;
  return w;
}

FrameClock::duration refresh_interval(SDL_Window* window) {
  SDL_DisplayMode mode{};
  const int hz =
      SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate : 60;
  return std::chrono::duration_cast<FrameClock::duration>(std::chrono::duration<double>(1.0 / hz));
}

// Builds the fonts afresh and puts their glyphs on the device; the atlas's own copy of them goes. Only
// between frames.
void rebuild_fonts(Fonts& fonts, float density, bool all_glyphs) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  ImGui_ImplOpenGL3_DestroyFontsTexture();
  atlas.Clear();
  fonts = load_fonts(atlas, fonts.scale, density, all_glyphs);
  ImGui_ImplOpenGL3_CreateFontsTexture();
  atlas.ClearTexData();
}

// Rebuilds the fonts when the window system's scale has changed (the window moved to another output, or
// the compositor told its scale only after the window came up).
void match_font_density(Fonts& fonts, SDL_Window* window) {
  const float density = drawable_scale(window);
  if (density != fonts.density) rebuild_fonts(fonts, density, fonts.all_glyphs);
}

// Takes every queued event into the toolkit, the frame's input and the schedule, first waiting for one
// as long as the schedule allows. False once the window is to close.
bool take_events(SDL_Window* window, FrameSchedule& schedule, KeyPresses& keys, ScrollSmoother& scroll,
                 float scale) {
  SDL_Event event;
  const auto wait = event_wait(schedule, FrameClock::now());
  int got = 0;
  if (!wait) {
    got = SDL_WaitEvent(&event);
  } else if (wait->count() == 0) {
    got = SDL_PollEvent(&event);
  } else {
    got = SDL_WaitEventTimeout(&event, static_cast<int>(wait->count()));
  }
  for (; got != 0; got = SDL_PollEvent(&event)) {
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_QUIT ||
        (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
      return false;
    }
    int height = 0;
    SDL_GetWindowSize(window, nullptr, &height);
    note_event(event, keys, scroll, static_cast<float>(height) / scale);
    schedule_event(schedule, event.type == SDL_WINDOWEVENT);
  }
  return true;
}

void draw(SDL_Window* window, const std::array<std::uint8_t, 3>& backdrop) {
  int width = 0;
  int height = 0;
  SDL_GL_GetDrawableSize(window, &width, &height);
  glViewport(0, 0, width, height);
  const auto channel = [&backdrop](std::size_t i) { return static_cast<float>(backdrop.at(i)) / 255.0F; };
  glClearColor(channel(0), channel(1), channel(2), 1.0F);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(window);
  // A software driver's swap can leave its last request (the picture itself) in the display connection's
  // output buffer, to go out only when the loop next waits for events, after the frame's released textures
  // are freed (milliseconds for a large one). The event pump sends it now; the events it gathers wait in
  // the queue for the next frame as before.
  SDL_PumpEvents();
}

// The window, brought up while the first frame's glyphs are rasterised, and those glyphs at its density.
struct OpenedWindow {
  GlWindow window;
  Fonts fonts;
};

// The first frame's glyphs only: the window shows sooner, and the rest follow once it does. They are
// rasterised on a worker while the window and its OpenGL driver come up, at one pixel per point (the
// density of every X11 window), and again at the window's density if it differs. No toolkit context may
// exist yet: the toolkit's allocator counts into the current context. Where no thread can be had, the
// work is done by the wait for it instead.
std::expected<OpenedWindow, std::string> open_window_with_fonts(const WindowOptions& options,
                                                                ImFontAtlas& atlas, float scale) {
  std::future<Fonts> first_fonts = std::async(std::launch::async | std::launch::deferred, [&atlas, scale] {
    return load_fonts(atlas, scale, 1.0F, false);
  });
  auto opened = open_window(options, scale);
  Fonts fonts = first_fonts.get();
  if (!opened) return std::unexpected(opened.error());
  if (const float density = drawable_scale(opened->window.get()); density != fonts.density) {
    atlas.Clear();
    fonts = load_fonts(atlas, scale, density, false);
  }
  return OpenedWindow{std::move(*opened), fonts};
}

// Sets the toolkit up on the window: nothing saved between runs, the dark style at the layout scale,
// both back-ends, and the glyphs on the device.
std::expected<void, std::string> start_toolkit(ImGuiSession& imgui, const GlWindow& w, float scale) {
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing is saved or restored between runs
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui::GetStyle().ScaleAllSizes(scale);
  imgui.sdl = ImGui_ImplSDL2_InitForOpenGL(w.window.get(), w.gl.get());
  imgui.gl = imgui.sdl && ImGui_ImplOpenGL3_Init("#version 330 core");
  if (!imgui.gl) return std::unexpected(std::string("cannot set up the OpenGL renderer"));
  // Made now rather than in the first frame, so that the atlas's own copy of the glyphs can go once they
  // are on the device.
  ImGui_ImplOpenGL3_CreateDeviceObjects();
  io.Fonts->ClearTexData();
  return {};
}

// Puts the registry's textures on the OpenGL device of the current context.
void attach_gl_device(TextureRegistry& textures) {
  textures.device = gl_texture_device();
  textures.has_device = true;
  textures.max_side = gl_max_texture_side();
}

// What the frame loop keeps from one frame to the next, besides the program's state, the fonts and the
// textures.
struct FrameLoop {
  SDL_Window* window = nullptr;
  std::array<std::uint8_t, 3> backdrop{};
  float scale = 1;
  FrameSchedule schedule;
  KeyPresses keys;
  ScrollSmoother scroll;
};

// One frame that the schedule let start, dt seconds after the last: the program builds it, it is drawn
// when it would show something new, and what the frame released or left for later (the remaining glyphs)
// is dealt with before the schedule hears how it went. A frame that asks to end the process ends it here.
void run_frame(FrameLoop& loop, float dt, const FrameFunction& frame, Fonts& fonts,
               TextureRegistry& textures) {
  match_font_density(fonts, loop.window);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL2_NewFrame();
  ImGui::NewFrame();
  FrameContext context{textures, fonts, take_frame_input(loop.keys, take_frame_scroll(loop.scroll, dt)),
                       std::nullopt};
  if (frame(context) == FrameOutcome::EndProcess) ::_exit(0);
  ImGui::Render();
  // A frame that would draw what the window already shows (the frames that only poll a running dialog,
  // say) is not drawn: drawing a large picture costs far more than building the frame.
  const bool drawn = should_draw(loop.schedule, draw_hash(*ImGui::GetDrawData(), textures.generation));
  if (drawn) draw(loop.window, loop.backdrop);
  if (!fonts.all_glyphs) rebuild_fonts(fonts, fonts.density, true);
  free_released_textures(textures);
  finish_frame(loop.schedule, FrameClock::now(), {context.repaint_after, scroll_pending(loop.scroll), drawn});
}

// Runs frames as the schedule asks until the window is to close. The program's frame function, made
// first, goes when the loop ends.
void run_frames(FrameLoop& loop, const AppCreator& create_app, Fonts& fonts, TextureRegistry& textures) {
  const FrameFunction frame = create_app();
  while (take_events(loop.window, loop.schedule, loop.keys, loop.scroll, loop.scale)) {
    if (const auto dt = start_frame(loop.schedule, FrameClock::now()))
      run_frame(loop, *dt, frame, fonts, textures);
  }
}

}  // namespace

std::expected<void, std::string> run_native(const WindowOptions& options, const AppCreator& create_app) {
  SDL_SetHint(SDL_HINT_APP_NAME, options.app_name.c_str());
  if (auto video = init_video(); !video) return video;
  const SdlSession sdl;
  const float scale = layout_scale();
  ImFontAtlas atlas;
  auto opened = open_window_with_fonts(options, atlas, scale);
  if (!opened) return std::unexpected(opened.error());
  ImGuiSession imgui(atlas);
  if (auto started = start_toolkit(imgui, opened->window, scale); !started) return started;
  TextureRegistry textures;
  attach_gl_device(textures);
  FrameLoop loop{
      .window = opened->window.window.get(),
      .backdrop = options.backdrop,
      .scale = scale,
      .schedule = {.refresh = refresh_interval(opened->window.window.get()), .vsync = opened->window.vsync},
      .keys = {},
      .scroll = {}};
  run_frames(loop, create_app, opened->fonts, textures);
  // The program's state (and with it the last texture handles) is gone; free their textures while the
  // context still stands.
  free_released_textures(textures);
  return {};
}

}  // namespace orlisk
