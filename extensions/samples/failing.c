/* failing: an ISAPI extension that fails on purpose, for trying the server's error paths. Built
 * three times:
 *   fail_entry.so    exports no HttpExtensionProc: the server answers 500 (message 1112)
 *   fail_version.so  GetExtensionVersion returns FALSE: 500
 *   fail_status.so   HttpExtensionProc returns HSE_STATUS_ERROR after writing: 500
 */
#include <stdio.h>

#include "isapi.h"

BOOL GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = HSE_VERSION;
  snprintf(version->lpszExtensionDesc, sizeof version->lpszExtensionDesc, "failing");
#ifdef FAIL_VERSION
  return FALSE;
#else
  return TRUE;
#endif
}

#ifndef FAIL_ENTRY
DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  DWORD bytes = 5;
  ecb->WriteClient(ecb->ConnID, "wrote", &bytes, 0);
  return HSE_STATUS_ERROR;
}
#endif
