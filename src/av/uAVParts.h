#pragma once

struct TClientParts;

// The media layer's entries of the program block: the main window loads the outside engine
// "Quvenda.dll" at its creation, and PublicForm's TAVSetting is made from it right after. The
// engine stays loaded until UnloadAVEngine, which main() calls once every window is gone. The
// hall hands every relay of its relay list to the transport library (CallAddTranser).
void AddAVParts(TClientParts& parts);
