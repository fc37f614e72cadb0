// Whether the tests run under Wine rather than on Windows or natively. Wine
// answers some socket cases differently from Windows' documented contract;
// the few tests that meet one ask here, and say which case it is.
#pragma once

namespace toldex::testing {

bool RunningUnderWine();

}  // namespace toldex::testing
