#pragma once

// Waits that many milliseconds while the event loop keeps running, so the window stays live.
// User commands and timers can run inside the wait: call it only where that is harmless.
void WaitWithMessages(int ms);
