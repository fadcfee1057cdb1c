// What a background worker thread of the core does to itself when it starts.
#pragma once

namespace kes {

// Lowers the calling thread's scheduling priority a little, so that the thread that
// builds the list and turns the window's event loop goes first when the cores are busy.
// Workers that mostly wait on the disk lose nothing by it.
void LowerThisThreadsPriority();

}  // namespace kes
