// Turns the exception being handled into the entry functions' HRESULT.
#include <exception>
#include <new>

#include "kernel/Result.h"
#include "platform/com/com_error.h"

namespace KVWICKERNEL_TRACE {

HRESULT HResultFromCaughtException(const char*, const char*, int) noexcept {
    try {
        throw;
    } catch (const _com_error& e) {
        return e.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace KVWICKERNEL_TRACE
