// A block of loopback addresses of this run's own, so that two runs of the
// suite on one machine (two checkouts, or a developer's run beside CI) never
// meet on an address.
//
// The documentation's examples name addresses of 127.0.0.0/24 and fixed
// ports, as a reader's plant would. A run takes a block 127.A.B.0/24 that no
// other run holds, and the page's addresses are moved into it on the way in
// (files, commands) and back on the way out (what the program printed), so
// that the page is compared as it is written. A and B are single digits:
// the addresses keep their length, and the program's columns their widths.
//
// A block is held by a socket bound to its .254 at a port agreed by every
// run: a second bind fails, and the run tries the next block. The socket is
// bound and does not listen, on both systems without address reuse, so no
// other run can take it meanwhile.
#pragma once

#include <string>

#include "platform/socket.h"

namespace toldex::testing {

class LoopbackBlock {
 public:
  LoopbackBlock();  // claims a free block; claimed() says whether one was free
  ~LoopbackBlock();
  LoopbackBlock(const LoopbackBlock&) = delete;
  LoopbackBlock& operator=(const LoopbackBlock&) = delete;

  bool claimed() const { return claim_ != platform::kNoSocket; }
  // "127.A.B.", the run's stand-in for the pages' "127.0.0.".
  const std::string& prefix() const { return prefix_; }
  // Every 127.0.0.x of a page's text moved into the block, and back.
  std::string ToRun(const std::string& pageText) const;
  std::string ToPage(const std::string& runText) const;

 private:
  platform::SocketHandle claim_ = platform::kNoSocket;
  std::string prefix_;
};

}  // namespace toldex::testing
