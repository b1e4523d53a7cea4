#pragma once

class QWidget;

// Moves a top-level window so that its frame is centred on the primary screen's work area
// ("centred on the desktop"). Call it when the window is about to show.
void CenterOnDesktop(QWidget& window);

// Keeps a top-level window on the work area of its screen: a maximised one is given the whole
// work area (what a window manager does; without one nothing else would), any other one is made
// no larger than the work area (nor smaller than its minimum size) and moved into it, its top
// left first. Call it when the window is about to show.
void FitToScreen(QWidget& window);
