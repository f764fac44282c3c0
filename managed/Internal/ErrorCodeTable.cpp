/*
 * Finds a name by a linear scan; the reference below compiles only while the platform's table has
 * exactly Count rows.
 */
#include "managed/Internal/ErrorCodeTable.h"

namespace Kestrava::Imaging::Internal {

const ErrorCodeTable::ErrorCodeEntry (&ErrorCodeTable::Data)[ErrorCodeTable::Count] = KvHResultNames;

const char* ErrorCodeTable::Get(HRESULT hr) noexcept {
    for (int i = 0; i < Count; ++i) {
        if (Data[i].hr == hr) {
            return Data[i].name;
        }
    }
    return nullptr;
}

}  // namespace Kestrava::Imaging::Internal
