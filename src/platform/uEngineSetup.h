#pragma once

#include <functional>

class QObject;

// Process-wide choices for the browser engine of the panes, made in main() before the
// application object exists (the engine and the window system read them once, at start).
//
// The panes show still pages of text and pictures. Unless the environment names a scene graph
// backend (QT_QUICK_BACKEND), they are drawn in software into the windows' own buffers, and the
// program makes no graphics context at all: no OpenGL library, nor a software rasteriser where
// there is no graphics card, is loaded at start, and a pane whose page does not change costs
// nothing. The renderer processes are as few as the engine allows: one, shared by every pane, and
// no zygote processes where the engine runs without its sandbox.
void PrepareBrowserEngine();

// Keeps the engine's own start-up and page-console lines out of the terminal: its graphics
// set-up, the lines about choices made above (no sandbox, no graphics context), its debug log
// below fatal errors, the pages' console. The environment's logging rules still win. Call once
// in main(), before the application object exists; the messages of the program pass as before.
void QuietBrowserEngine();

// The engine takes a good part of a second to start, on the user-interface thread. The program
// holds it until its first window is on screen (the login dialog), so that the window is not kept
// waiting; panes opened before then fill in once it starts. Until a hold, it may start at once
// (tests, tools). Call after the application object exists. User-interface thread only.
void HoldEngineUntilFirstWindow();
[[nodiscard]] bool EngineMayStart();
// `start` runs once the engine may start: now when it may, else once the first window has been
// drawn; never when `context` is gone by then.
void WhenEngineMayStart(QObject* context, std::function<void()> start);
