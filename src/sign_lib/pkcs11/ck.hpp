#pragma once

// The PKCS#11 types and constants, from p11-kit's header, plus the 3.0 interface entry point
// that header lacks.
#include <p11-kit/pkcs11.h>

extern "C" {
struct InkwardenCkInterface {
  CK_UTF8CHAR* interface_name;
  void* function_list;
  CK_FLAGS flags;
};
using InkwardenCGetInterface = CK_RV (*)(CK_UTF8CHAR* interface_name, CK_VERSION* version,
                                         InkwardenCkInterface** interface, CK_FLAGS flags);
}
