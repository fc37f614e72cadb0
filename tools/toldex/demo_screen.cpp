/*
 * Builds the demo's screen as one block of text and draws it. RenderFrame joins the title, the
 * facts, a table of gates, a table of stations with one column per diagnostic gate from
 * StationColumns, and the latest events. DemoScreen::Show prints each frame plainly when it is not
 * drawing on a terminal, and otherwise redraws the frame in place over the previous one.
 */
#include "demo_screen.h"

#include <cstdio>

#include "report.h"
#include "station_watch.h"

namespace toldex::cli {
namespace {

constexpr char kClearScreen[] = "\x1b[H\x1b[2J";
constexpr char kCursorHome[] = "\x1b[H";
constexpr char kClearToEnd[] = "\x1b[J";
constexpr char kClearLineEnd[] = "\x1b[K";

}  // namespace

std::string RenderFrame(const DemoFrame& frame) {
  std::string text = frame.title + "\n";
  for (const std::string& fact : frame.facts) text += fact + "\n";
  Table gates({"GATE", "WHAT", "TYPE", "VALUE", "SERVED BY STATION"});
  for (const auto& row : frame.gates) gates.AddRow(row);
  text += "\n" + gates.Render();
  std::vector<std::string> heads = {"STATION", "ADDRESS", "ROLE", "SIMULATOR"};
  // One extra column per entry of StationColumns, headed by "$" and the gate's key, so the heads
  // always match the rows' order there.
  for (const DiagnosticGate* gate : StationColumns()) heads.push_back(std::string("$") + gate->key);
  Table stations(heads);
  for (const auto& row : frame.stations) stations.AddRow(row);
  text += "\n" + stations.Render();
  text += "\nLatest events:\n";
  // An empty event list still gets a line, so the section never ends on its heading alone.
  if (frame.events.empty()) text += "  (none yet)\n";
  for (const std::string& event : frame.events) text += "  " + event + "\n";
  return text;
}

void DemoScreen::Show(const std::string& frame) {
  if (!terminal_) {
    std::printf("%s\n", frame.c_str());
    std::fflush(stdout);
    return;
  }
  // Each line is cleared to its end, so a shorter line leaves nothing behind.
  std::string drawn = cleared_ ? kCursorHome : kClearScreen;
  cleared_ = true;
  size_t start = 0;
  while (start < frame.size()) {
    const size_t end = frame.find('\n', start);
    const size_t stop = end == std::string::npos ? frame.size() : end;
    drawn += frame.substr(start, stop - start) + kClearLineEnd + "\n";
    // Stepping past the newline means a frame ending in "\n" ends the loop without drawing an
    // extra empty line.
    start = stop + 1;
  }
  // Clears whatever a longer previous frame left below the last line drawn.
  drawn += kClearToEnd;
  std::fputs(drawn.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace toldex::cli
