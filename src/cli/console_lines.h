#pragma once
// The commands' lines on standard output, written by a thread of their own. Until the process
// begins to end, a line is handed over and waited for: a reader that reads slowly slows the
// worker down as a write of its own would, and the lines keep their order. Once the process
// begins to end (stopWaitingForTheConsole), no line is waited for any more: a reader that stopped
// reading (a stuck log shipper, a terminal paused with Ctrl-S) cannot hold the stop, and the
// lines not yet written get a short while (flushConsoleLines) before the process ends.

#include <chrono>
#include <string>

namespace forgeloom {

// Writes `line` and a line end to standard output, whole, in one write.
void sayLine(std::string line);

// From now on sayLine returns at once, and a caller that waits for its line returns too; lines
// keep going out in their order while the reader takes them. Safe from any thread.
void stopWaitingForTheConsole();

// From now on sayLine drops its line: the process is ending, and what its chain programs say as
// they are killed is no news. Lines handed over before still go out. Safe from any thread.
void closeConsoleLines();

// Waits until every line handed over has been written, at most `within`. True when all were.
bool flushConsoleLines(std::chrono::milliseconds within);

}  // namespace forgeloom
