/*
 * A block store that keeps nothing: both calls log a warning and succeed, and a read leaves the
 * caller's buffer unchanged.
 */
#include "kernel/BlockIO.h"
#include "kernel/Result.h"

namespace KVWICKERNEL {

HRESULT EmptyIO::ReadBlock(UINT, BYTE*) {
    KV_FUNCTION_NAME("KVWICKERNEL::EmptyIO::ReadBlock");
    KV_LOG_WARNING("EmptyIO::ReadBlock");
    return S_OK;
}

HRESULT EmptyIO::WriteBlock(UINT, const BYTE*) {
    KV_FUNCTION_NAME("KVWICKERNEL::EmptyIO::WriteBlock");
    KV_LOG_WARNING("EmptyIO::WriteBlock");
    return S_OK;
}

}  // namespace KVWICKERNEL
