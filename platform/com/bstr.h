// BSTR: a length-prefixed, zero-terminated UTF-8 string owned by the caller.
#pragma once

#include "platform/com/types.h"

using BSTR = char*;

BSTR SysAllocString(const char* text);
BSTR SysAllocStringLen(const char* text, UINT length);  // text may be null: zero-filled
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);  // bytes, without the terminator; 0 for null
