#include "support/wine.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace toldex::testing {

// Wine's ntdll says what it is; Windows' has no such export.
bool RunningUnderWine() {
#if defined(_WIN32)
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace toldex::testing
