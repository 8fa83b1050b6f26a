// The symbols a variant of the fake PKCS#11 module exports:
//   FAKE_EXPORT_INITIALIZE     C_Initialize
//   FAKE_EXPORT_FUNCTION_LIST  C_GetFunctionList
//   FAKE_EXPORT_INTERFACE      C_GetInterface and C_GetInterfaceList (3.0 interface)
// C_Finalize is always exported.
#include "fake_pkcs11_entry.hpp"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

using namespace fake_pkcs11;

FAKE_EXPORT CK_RV C_Finalize(void* reserved) { return fake_Finalize(reserved); }

#ifdef FAKE_EXPORT_INITIALIZE
FAKE_EXPORT CK_RV C_Initialize(void* init_args) { return fake_Initialize(init_args); }
#endif

#ifdef FAKE_EXPORT_FUNCTION_LIST
FAKE_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) { return fake_GetFunctionList(list); }
#endif

#ifdef FAKE_EXPORT_INTERFACE
FAKE_EXPORT CK_RV C_GetInterfaceList(Interface30* list, CK_ULONG* count) {
  return fake_GetInterfaceList(list, count);
}
FAKE_EXPORT CK_RV C_GetInterface(CK_UTF8CHAR* name, CK_VERSION* version, Interface30** out,
                                 CK_FLAGS flags) {
  return fake_GetInterface(name, version, out, flags);
}
#endif
