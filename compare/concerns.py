"""Which lines of each program serve which concern: every file of both programs (their tests aside) split
into ranges, each range given to one concern, so that every line is counted once.

A file's entry is a list of (anchor, concern): a range starts at the first line at or after the previous
range's start that holds the anchor text (None: the file's first line), moved up over the comment lines
right above it, and runs to the line before the next range. An anchor that is no longer in its file, or a
file of either program that has no entry, stops the writing with an error: the table follows the code, or
it is not written.
"""

import os

# The concerns, in the order the table lists them.
STARTUP = "start-up and the window system"
LOOP = "the loop: messages, frames and when to draw"
STATE = "the program's state"
INPUT = "input: keys and the wheel to actions"
DIALOG = "the folder dialog"
LOADING = "loading: read, decode, hand to the toolkit"
LAYOUT = "layout and drawing"
ENDING = "ending while work is running"
ACCESSIBILITY = "accessibility"
BUILD = "build files"
ORDER = [STARTUP, LOOP, STATE, INPUT, DIALOG, LOADING, LAYOUT, ENDING, ACCESSIBILITY, BUILD]


def whole(concern):
    return [(None, concern)]


# Paths under prototypes/.
MAP = {
    # galvon: the application part (no Qt) ...
    "galvon/CMakeLists.txt": whole(BUILD),
    "galvon/main.cpp": whole(STARTUP),
    "galvon/app/element.hpp": whole(LAYOUT),
    "galvon/app/element.cpp": whole(LAYOUT),
    "galvon/app/image_handle.hpp": whole(LOADING),
    "galvon/app/image_handle.cpp": whole(LOADING),
    "galvon/app/message.hpp": [(None, LOOP), ("struct FolderPicked {", DIALOG), ("struct Navigate {", INPUT),
                               ("struct ImageLoaded {", LOADING), ("struct WindowEvent {", INPUT),
                               ("struct OpenFolder {", DIALOG), ("struct LoadFailed {", LOADING),
                               ("using Message =", LOOP)],
    "galvon/app/overloaded.hpp": whole(LOOP),
    "galvon/app/raw_event.hpp": whole(INPUT),
    "galvon/app/tasks.hpp": [(None, DIALOG), ("Task load_current(Viewer& viewer);", LOADING)],
    "galvon/app/tasks.cpp": [(None, DIALOG), ("Task read_task(", LOADING)],
    "galvon/app/update.hpp": [(None, INPUT), ("Task update(Viewer& viewer, Message message);", LOOP)],
    "galvon/app/update.cpp": [(None, INPUT), ("Task handle(Viewer& viewer, FolderPicked picked)", DIALOG),
                              ("Task handle(Viewer& viewer, Navigate navigate)", INPUT),
                              ("bool superseded(", LOADING), ("Task handle(Viewer& viewer, OpenFolder", DIALOG),
                              ("Task handle(Viewer& viewer, const WindowEvent& event)", INPUT),
                              ("Task update(Viewer& viewer, Message message) {", LOOP)],
    "galvon/app/viewer.hpp": [(None, STATE), ("struct Theme {", LAYOUT), ("enum class Subscription", LOOP),
                              ("Element view(const Viewer& viewer);", LAYOUT)],
    "galvon/app/viewer.cpp": [(None, LAYOUT), ("Viewer initial_viewer() {", STATE),
                              ("Theme theme(const Viewer&", LAYOUT), ("Subscription subscription(", LOOP),
                              ("Element view(const Viewer& viewer) {", LAYOUT)],
    # ... and the runtime on Qt.
    "galvon/runtime/accessible.hpp": whole(ACCESSIBILITY),
    "galvon/runtime/accessible.cpp": whole(ACCESSIBILITY),
    "galvon/runtime/children.hpp": whole(ENDING),
    "galvon/runtime/children.cpp": whole(ENDING),
    "galvon/runtime/decode_picture.hpp": whole(LOADING),
    "galvon/runtime/decode_picture.cpp": whole(LOADING),
    "galvon/runtime/enlarge.hpp": whole(LAYOUT),
    "galvon/runtime/enlarge.cpp": whole(LAYOUT),
    "galvon/runtime/input.hpp": whole(INPUT),
    "galvon/runtime/input.cpp": whole(INPUT),
    "galvon/runtime/keysym_text.hpp": whole(INPUT),
    "galvon/runtime/keysym_text.cpp": whole(INPUT),
    "galvon/runtime/layout.hpp": whole(LAYOUT),
    "galvon/runtime/layout.cpp": whole(LAYOUT),
    "galvon/runtime/picture_cache.hpp": [(None, LOADING), ("QSize fitted_size(QSize full_size, QSizeF bounds);",
                                                           LAYOUT)],
    "galvon/runtime/picture_cache.cpp": [(None, LOADING), ("QSize fitted_size(QSize full_size, QSizeF bounds) {",
                                                           LAYOUT),
                                         ("void PictureCache::begin_frame(", LOADING),
                                         ("const QImage& scaled_for(", LAYOUT)],
    "galvon/runtime/picture_header.hpp": whole(LOADING),
    "galvon/runtime/step_memory.hpp": whole(LOADING),
    "galvon/runtime/step_memory.cpp": whole(LOADING),
    "galvon/runtime/picture_header.cpp": whole(LOADING),
    "galvon/runtime/platform.hpp": whole(STARTUP),
    "galvon/runtime/platform.cpp": whole(STARTUP),
    "galvon/runtime/run.hpp": whole(STARTUP),
    "galvon/runtime/run.cpp": [(None, STARTUP), ("const bool on_wayland = ", ENDING), ("  return status;", STARTUP)],
    "galvon/runtime/wayland_keymap.hpp": whole(INPUT),
    "galvon/runtime/wayland_keymap.cpp": whole(INPUT),
    "galvon/runtime/window.hpp": whole(LOOP),
    "galvon/runtime/window.cpp": [(None, LOOP), ("AppWindow::AppWindow(Viewer initial)", STARTUP),
                                  ("AppWindow::~AppWindow()", ENDING), ("void AppWindow::dispatch(", LOOP),
                                  ("void AppWindow::start_job(Job job)", DIALOG),
                                  ("void AppWindow::receive_read(", LOADING),
                                  ("void AppWindow::schedule_rebuild()", LOOP),
                                  ("bool AppWindow::report_decode_failures()", LOADING),
                                  ("bool AppWindow::event(QEvent* event)", LOOP),
                                  ("void AppWindow::paintEvent(", LAYOUT)],
    "galvon/runtime/x11.hpp": [(None, STARTUP), ("std::optional<std::string> unmodified_key_text(void* display",
                                                 INPUT)],
    "galvon/runtime/x11.cpp": [(None, STARTUP), ("std::optional<std::string> unmodified_key_text(void* display",
                                                 INPUT)],
    # orlisk: the application part ...
    "orlisk/CMakeLists.txt": whole(BUILD),
    "orlisk/main.cpp": whole(STARTUP),
    "orlisk/app/dialog.hpp": whole(DIALOG),
    "orlisk/app/dialog.cpp": whole(DIALOG),
    "orlisk/app/fit.hpp": whole(LAYOUT),
    "orlisk/app/fit.cpp": whole(LAYOUT),
    "orlisk/app/frame.hpp": [(None, LAYOUT), ("FrameOutcome update(Viewer& v, FrameContext& context, LayoutLog* "
                                              "log = nullptr);", LOOP)],
    "orlisk/app/frame.cpp": [(None, LAYOUT), ("void step(Viewer& v, FrameContext& context, std::int32_t d)", INPUT),
                             ("void begin_panel(", LAYOUT),
                             ("FrameOutcome update(Viewer& v, FrameContext& context, LayoutLog* log) {", LOOP),
                             ("FrameOutcome update_ui(", INPUT), ("  top_bar(v, context, log);", LAYOUT)],
    "orlisk/app/layout_log.hpp": whole(LAYOUT),
    "orlisk/app/load.hpp": whole(LOADING),
    "orlisk/app/load.cpp": whole(LOADING),
    "orlisk/app/viewer.hpp": [(None, DIALOG), ("struct Viewer {", STATE)],
    # ... and the shell on Dear ImGui, SDL2 and OpenGL.
    "orlisk/shell/draw_hash.hpp": whole(LOOP),
    "orlisk/shell/draw_hash.cpp": whole(LOOP),
    "orlisk/shell/fonts.hpp": whole(LAYOUT),
    "orlisk/shell/fonts.cpp": whole(LAYOUT),
    "orlisk/shell/frame_context.hpp": [(None, INPUT), ("struct FrameContext {", LOOP)],
    "orlisk/shell/frame_context.cpp": whole(LOOP),
    "orlisk/shell/frame_schedule.hpp": whole(LOOP),
    "orlisk/shell/frame_schedule.cpp": whole(LOOP),
    "orlisk/shell/gl_device.hpp": whole(LOADING),
    "orlisk/shell/gl_device.cpp": whole(LOADING),
    "orlisk/shell/premultiplied_image.hpp": whole(LAYOUT),
    "orlisk/shell/premultiplied_image.cpp": whole(LAYOUT),
    "orlisk/shell/run.hpp": [(None, STARTUP), ("using FrameFunction", LOOP)],
    "orlisk/shell/run.cpp": [(None, STARTUP), ("void rebuild_fonts(", LAYOUT), ("bool take_events(", LOOP),
                             ("void draw(SDL_Window* window", LAYOUT), ("struct OpenedWindow {", STARTUP),
                             ("struct FrameLoop {", LOOP), ("if (frame(context) == FrameOutcome::EndProcess)", ENDING),
                             ("  ImGui::Render();", LOOP), ("std::string run_native(", STARTUP)],
    "orlisk/shell/scroll.hpp": whole(INPUT),
    "orlisk/shell/scroll.cpp": whole(INPUT),
    "orlisk/shell/sdl_input.hpp": whole(INPUT),
    "orlisk/shell/sdl_input.cpp": whole(INPUT),
    "orlisk/shell/textures.hpp": whole(LOADING),
    "orlisk/shell/textures.cpp": whole(LOADING),
    "orlisk/shell/window_system.hpp": whole(STARTUP),
    "orlisk/shell/window_system.cpp": whole(STARTUP),
}

PROGRAMS = ("galvon", "orlisk")


def program_files(root):
    """Every file of both programs, tests left out, as paths under prototypes/."""
    out = []
    for program in PROGRAMS:
        base = os.path.join(root, "prototypes", program)
        for folder, dirs, files in os.walk(base):
            dirs[:] = sorted(d for d in dirs if os.path.relpath(os.path.join(folder, d), base) != "tests")
            out += [os.path.relpath(os.path.join(folder, f), os.path.join(root, "prototypes")) for f in files]
    return sorted(out)


def code_mask(lines, cmake=False):
    """For each line, whether it holds code: not blank, not only a comment (C++ // and /* */, or CMake #)."""
    mask, in_block = [], False
    for line in lines:
        text = line.strip()
        if cmake:
            mask.append(bool(text) and not text.startswith("#"))
            continue
        if in_block:
            if "*/" not in text:
                mask.append(False)
                continue
            text, in_block = text.split("*/", 1)[1].strip(), False
        if text.startswith("/*"):
            if "*/" not in text:
                in_block = True
                mask.append(False)
                continue
            text = text.split("*/", 1)[1].strip()
        mask.append(bool(text) and not text.startswith("//"))
    return mask


def ranges(root, path, entry):
    """[(first line, last line, concern, code lines)] of one file, numbered from 1; ValueError for an
    anchor that is not in the file after the range before it."""
    with open(os.path.join(root, "prototypes", path), encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    mask = code_mask(lines, cmake=path.endswith("CMakeLists.txt"))
    starts = []
    for anchor, concern in entry:
        if anchor is None:
            if starts:
                raise ValueError("%s: only the first range may start at the file's start" % path)
            starts.append((0, concern))
            continue
        after = starts[-1][0] + 1 if starts else 0
        found = next((i for i in range(after, len(lines)) if anchor in lines[i]), None)
        if found is None:
            raise ValueError("prototypes/%s no longer holds %r (after line %d)" % (path, anchor, after))
        # The comment right above a declaration belongs to it.
        while found > after and lines[found - 1].strip().startswith("//"):
            found -= 1
        starts.append((found, concern))
    if not starts or starts[0][0] != 0:
        raise ValueError("%s: the first range must start at the file's start" % path)
    out = []
    for i, (start, concern) in enumerate(starts):
        end = starts[i + 1][0] if i + 1 < len(starts) else len(lines)
        out.append((start + 1, end, concern, sum(mask[start:end])))
    return out


def check(root):
    """Raises ValueError unless every file of both programs has exactly one entry and every entry a file."""
    files = set(program_files(root))
    missing = sorted(files - set(MAP))
    gone = sorted(set(MAP) - files)
    if missing or gone:
        raise ValueError("the concern map does not match the programs' files: %s%s" % (
            "not in the map: " + ", ".join(missing) if missing else "",
            ("; " if missing and gone else "") + ("no longer there: " + ", ".join(gone) if gone else "")))


def table(root):
    """{program: {concern: [(path, first, last, code lines)]}} for every range of every file."""
    check(root)
    out = {p: {c: [] for c in ORDER} for p in PROGRAMS}
    for path, entry in sorted(MAP.items()):
        program = path.split("/", 1)[0]
        for first, last, concern, code in ranges(root, path, entry):
            out[program][concern].append((path, first, last, code))
    return out


def markdown(root):
    """The table of code lines per concern in each program, and below it where those lines are."""
    t = table(root)
    rows = ["| concern | galvon: code lines | orlisk: code lines |", "|---|---|---|"]
    totals = {p: 0 for p in PROGRAMS}
    for concern in ORDER:
        cells = []
        for p in PROGRAMS:
            n = sum(code for *_, code in t[p][concern])
            totals[p] += n
            cells.append(str(n))
        rows.append("| %s | %s |" % (concern, " | ".join(cells)))
    rows.append("| **all of the program** | %s |" % " | ".join("**%d**" % totals[p] for p in PROGRAMS))
    where = []
    for concern in ORDER:
        for p in PROGRAMS:
            by_file = {}
            for path, first, last, code in t[p][concern]:
                spans, lines = by_file.get(path, ([], 0))
                spans.append("%d" % first if first == last else "%d–%d" % (first, last))
                by_file[path] = (spans, lines + code)
            parts = ["`%s` %s (%d)" % (path.split("/", 1)[1], ", ".join(spans), code)
                     for path, (spans, code) in by_file.items()]
            if parts:
                where.append("- %s, **%s**: %s" % (p, concern, "; ".join(parts)))
    return "\n".join(rows), "\n".join(where)
