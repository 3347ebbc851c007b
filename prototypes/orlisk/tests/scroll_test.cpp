/*
 * Checks how scroll input is spread over frames and how SDL wheel and key events become one
 * frame's input. The scroll tests queue events with add_scroll and take the amounts back with
 * take_frame_scroll, passing the frame time themselves, so the figures depend on no clock. The key
 * tests feed hand-built events through note_event with one KeyPresses and one ScrollSmoother
 * shared between the calls, so the order of the events is part of what is tested.
 */
#include <cmath>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "shell/scroll.hpp"
#include "shell/sdl_input.hpp"

namespace orlisk {
namespace {

constexpr float kFrame = 1.0F / 60.0F;

// Runs frames 1/60 s apart until nothing is queued; gives each frame's amount.
std::vector<float> drain(ScrollSmoother& s, float dt = kFrame) {
  // The limit of 1000 frames ends the loop even if the queue never empties, so a smoother that
  // stalls fails an expectation instead of hanging the run.
  std::vector<float> amounts;
  while (scroll_pending(s) && amounts.size() < 1000)
    amounts.push_back(take_frame_scroll(s, dt));
  return amounts;
}

int steps_of(const std::vector<float>& amounts) {
  int steps = 0;
  for (float a : amounts)
    steps += std::fabs(a) > 4.0F ? 1 : 0;
  return steps;
}

TEST(Scroll, OneNotchIsReleasedOverFramesAndStepsFourImages) {
  ScrollSmoother s;
  add_scroll(s, {ScrollUnit::Lines, -1.0F, false, false}, 800);
  const auto amounts = drain(s);
  // A line is worth 40 points, and a frame of 1/60 s releases 1 - 0.1^(1/6) = 0.3187 of what is
  // left: 40 * 0.3187 = 12.75, then 27.25 * 0.3187 = 8.69, and so on.
  const float expected[] = {12.75F, 8.69F, 5.92F, 4.03F, 2.75F};
  ASSERT_GE(amounts.size(), 5U);
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_NEAR(amounts[i], -expected[i], 0.01F) << "frame " << i;
  EXPECT_EQ(steps_of(amounts), 4);
  float total = 0;
  for (float a : amounts)
    total += a;
  EXPECT_FLOAT_EQ(total, -40.0F);  // the remainder under one point goes out whole at the end
  EXPECT_LT(std::fabs(amounts.back()), 1.0F);
}

TEST(Scroll, ShiftAndCtrlNotchesAddNothing) {
  ScrollSmoother s;
  add_scroll(s, {ScrollUnit::Lines, 1.0F, true, false}, 800);
  add_scroll(s, {ScrollUnit::Lines, 1.0F, false, true}, 800);
  add_scroll(s, {ScrollUnit::Points, 3.0F, true, false}, 800);
  EXPECT_FALSE(scroll_pending(s));
  EXPECT_EQ(take_frame_scroll(s, kFrame), 0.0F);
}

TEST(Scroll, SlowTouchpadInputGoesOutAtOnceAndNeverSteps) {
  ScrollSmoother s;
  for (int frame = 0; frame < 30; ++frame) {
    add_scroll(s, {ScrollUnit::Points, 4.0F, false, false}, 800);
    // The amount comes back unsmoothed, and 4 points only reach the limit in steps_of without
    // passing it, so input this slow never counts as a step.
    EXPECT_EQ(take_frame_scroll(s, kFrame), 4.0F);
    EXPECT_FALSE(scroll_pending(s));
  }
}

TEST(Scroll, LargePointsAndPagesAreQueuedAndTheStepIsCapped) {
  ScrollSmoother s;
  add_scroll(s, {ScrollUnit::Points, 8.0F, false, false}, 800);
  EXPECT_TRUE(scroll_pending(s));
  EXPECT_NEAR(take_frame_scroll(s, kFrame), 8.0F * 0.3187F, 0.01F);

  ScrollSmoother page;
  // The last argument is the height of a page, so one page is 500 points here: 450 go out first,
  // then 90 % of the remaining 50.
  add_scroll(page, {ScrollUnit::Pages, 1.0F, false, false}, 500);
  // A long pause counts as 0.1 s: 90 % of the page goes out in that frame, not all of it.
  EXPECT_NEAR(take_frame_scroll(page, 5.0F), 450.0F, 0.01F);
  EXPECT_NEAR(take_frame_scroll(page, 0.1F), 45.0F, 0.01F);
}

TEST(Scroll, SdlWheelEventsMapToNotchesOrPoints) {
  struct Case {
    float precise_y;
    SDL_Keymod mods;
    ScrollUnit unit;
    float amount;
    bool shift, zoom;
  };
  const Case cases[] = {
      {1.0F, KMOD_NONE, ScrollUnit::Lines, 1.0F, false, false},     // notch away from the user
      {-1.0F, KMOD_NONE, ScrollUnit::Lines, -1.0F, false, false},   // notch towards the user
      {0.25F, KMOD_NONE, ScrollUnit::Points, 10.0F, false, false},  // a fraction: precise device
      {1.0F, KMOD_LSHIFT, ScrollUnit::Lines, 1.0F, true, false},
      {1.0F, KMOD_RCTRL, ScrollUnit::Lines, 1.0F, false, true},
      {1.0F, KMOD_LGUI, ScrollUnit::Lines, 1.0F, false, true},
  };
  for (const Case& c : cases) {
    SDL_MouseWheelEvent wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    // The cast drops the fraction: 0.25 arrives as y = 0 with preciseY = 0.25, so the expected 10
    // points, a quarter of a 40-point line, can only come from preciseY.
    wheel.y = static_cast<Sint32>(c.precise_y);
    wheel.preciseY = c.precise_y;
    const ScrollEvent e = scroll_event_of(wheel, c.mods);
    EXPECT_EQ(e.unit, c.unit) << c.precise_y;
    EXPECT_FLOAT_EQ(e.amount, c.amount) << c.precise_y;
    EXPECT_EQ(e.shift, c.shift);
    EXPECT_EQ(e.zoom, c.zoom);
  }
}

SDL_Event key_down(SDL_Keycode sym, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat;
  return e;
}

SDL_Event wheel_notch(float y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = static_cast<Sint32>(y);
  e.wheel.preciseY = y;
  return e;
}

// The keyboard's state when the queue is handled says nothing of when the notch came: each notch is
// judged by the key events queued before it.
TEST(FrameKeys, AWheelNotchIsJudgedByTheModifiersOfTheKeyEventsBeforeIt) {
  struct Case {
    SDL_Keycode key;
    Uint16 held;
  };
  for (const Case c : {Case{SDLK_LSHIFT, KMOD_LSHIFT}, Case{SDLK_RCTRL, KMOD_RCTRL}}) {
    KeyPresses keys;
    ScrollSmoother scroll;
    note_event(key_down(c.key, c.held), keys, scroll, 800);
    note_event(wheel_notch(-1), keys, scroll, 800);  // held: adds nothing
    EXPECT_FALSE(scroll_pending(scroll));
    SDL_Event up = key_down(c.key, KMOD_NONE);
    up.type = SDL_KEYUP;
    note_event(up, keys, scroll, 800);
    note_event(wheel_notch(-1), keys, scroll, 800);  // right after the release: scrolls
    // 90 % of one 40-point notch goes out in 0.1 s. Had the notch under the held key been queued
    // as well, this would be -72.
    EXPECT_NEAR(take_frame_scroll(scroll, 0.1F), -36.0F, 0.01F);
  }
  // Caps Lock and Num Lock are no modifiers of the wheel.
  KeyPresses keys;
  ScrollSmoother scroll;
  note_event(key_down(SDLK_l, KMOD_CAPS | KMOD_NUM), keys, scroll, 800);
  note_event(wheel_notch(1), keys, scroll, 800);
  EXPECT_TRUE(scroll_pending(scroll));
}

TEST(FrameKeys, PressesOfTheFrameAreKeptOnceByLogicalKeyAndThenForgotten) {
  KeyPresses keys;
  ScrollSmoother scroll;
  note_event(key_down(SDLK_l), keys, scroll, 800);
  note_event(key_down(SDLK_l, KMOD_NONE, 1), keys, scroll, 800);  // auto-repeat
  note_event(key_down(SDLK_q, KMOD_LCTRL), keys, scroll, 800);
  // Modifiers and Caps Lock do not change keysym.sym, so this still counts as a press of o.
  note_event(key_down(SDLK_o, KMOD_LSHIFT | KMOD_CAPS), keys, scroll, 800);
  note_event(key_down(SDLK_a), keys, scroll, 800);
  // H is only ever released here, and a release must not be taken for a press.
  SDL_Event up = key_down(SDLK_h);
  up.type = SDL_KEYUP;
  note_event(up, keys, scroll, 800);

  // Taking the input also empties the presses, so the second call below sees none of them although
  // no key but H was released.
  const FrameInput input = take_frame_input(keys, 2.5F);
  EXPECT_TRUE(input.l);
  EXPECT_TRUE(input.q);
  EXPECT_TRUE(input.o);
  EXPECT_FALSE(input.h);
  EXPECT_FALSE(input.left || input.right);
  EXPECT_EQ(input.scroll_y, 2.5F);

  const FrameInput next = take_frame_input(keys, 0);
  EXPECT_FALSE(next.l || next.q || next.o);
}

}  // namespace
}  // namespace orlisk
