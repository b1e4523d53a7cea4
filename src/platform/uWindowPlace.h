#pragma once

class QWidget;

// Moves a top-level window so that its frame is centred on the primary screen's work area
// ("centred on the desktop"). Call it when the window is about to show.
void CenterOnDesktop(QWidget& window);
