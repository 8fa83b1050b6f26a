#pragma once

#include <p11-kit/pkcs11.h>

// Entry points of the fake PKCS#11 module, exported per variant by fake_pkcs11_exports.cpp.
namespace fake_pkcs11 {

// The 3.0 interface record (the 2.40 header has none).
struct Interface30 {
  CK_UTF8CHAR* interface_name;
  void* function_list;
  CK_FLAGS flags;
};

CK_RV fake_Initialize(void* init_args);
CK_RV fake_Finalize(void* reserved);
CK_RV fake_GetFunctionList(CK_FUNCTION_LIST** list);
CK_RV fake_GetInterfaceList(Interface30* list, CK_ULONG* count);
CK_RV fake_GetInterface(CK_UTF8CHAR* name, CK_VERSION* version, Interface30** out, CK_FLAGS flags);

}  // namespace fake_pkcs11
