// The window's message pump: handles every waiting event, deferred deletions of
// released windows included, then returns.
#pragma once

namespace kes {

void ProcessMessages();

}  // namespace kes
