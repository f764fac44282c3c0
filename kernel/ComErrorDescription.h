// The text that the exception handlers log for a caught COM error.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/com_error.h"

// The description of the error object that e carries or, when it carries none, of
// the thread's current error object (which is taken from the thread); when that is
// empty and the code's facility is not FACILITY_ITF, e.ErrorMessage(); else null.
// The caller frees the result with SysFreeString. Never fails.
BSTR GetComErrorDescription(const _com_error& e) noexcept;
