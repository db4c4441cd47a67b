#pragma once

namespace telvar {

class TForm1;

// Connects the subsystems that the main window hosts or calls into: the file list frame with its
// run, and the card detection. Called once, after the window is created and before FormCreate.
void WireMainWindow(TForm1* form);
// Closes what the signers keep open across runs (token sessions). Called when the event loop ends.
void UnwireMainWindow();

} // namespace telvar
