#include "support/loopback_block.h"

#include <random>

#include "support/scripted_peer.h"

namespace toldex::testing {
namespace {

constexpr char kPagePrefix[] = "127.0.0.";
// Blocks 127.1.0.0 to 127.9.9.0: 127.0.x.x stays with the tests and tools that
// name their own addresses there.
constexpr int kFirstA = 1;
constexpr int kDigits = 10;
constexpr int kBlockCount = (kDigits - kFirstA) * kDigits;
constexpr char kClaimHost[] = "254";
constexpr uint16_t kClaimPort = 15000;  // agreed by every run; the pages' ports lie above it

// Every `from` that stands before a digit replaced by `to`.
std::string Replaced(const std::string& text, const std::string& from, const std::string& to) {
  std::string out;
  size_t at = 0;
  for (size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
    out.append(text, at, found - at);
    const size_t next = found + from.size();
    const bool beforeDigit = next < text.size() && text[next] >= '0' && text[next] <= '9';
    out += beforeDigit ? to : from;
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace

LoopbackBlock::LoopbackBlock() {
  EnsureSocketLibrary();
  std::random_device random;
  const int start = static_cast<int>(random() % kBlockCount);
  for (int i = 0; i < kBlockCount && !claimed(); ++i) {
    const int block = (start + i) % kBlockCount;
    const std::string prefix =
        "127." + std::to_string(kFirstA + block / kDigits) + "." + std::to_string(block % kDigits) + ".";
    claim_ = platform::SocketBind(platform::MakeSocketAddress((prefix + kClaimHost).c_str(), kClaimPort));
    if (claimed()) prefix_ = prefix;
  }
}

LoopbackBlock::~LoopbackBlock() {
  if (claimed()) platform::SocketClose(claim_);
}

std::string LoopbackBlock::ToRun(const std::string& pageText) const {
  return Replaced(pageText, kPagePrefix, prefix_);
}

std::string LoopbackBlock::ToPage(const std::string& runText) const {
  return Replaced(runText, prefix_, kPagePrefix);
}

}  // namespace toldex::testing
