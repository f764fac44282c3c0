// The option records of the conversion that the fuzz target and the robustness child
// run: the short load forms' defaults (a null load option is refused by the writers)
// and a save at quality and compression 90.
#pragma once

#include "api/kvi.h"

namespace kvconformance {

inline KviLoadOption ConvertLoadOption() {
    KviLoadOption load{};
    load.cbSize = sizeof(load);
    load.continueOnError = 1;
    return load;
}

inline KviSaveOption ConvertSaveOption() {
    KviSaveOption save{};
    save.cbSize = sizeof(save);
    save.quality = 90;
    save.compression = 90;
    return save;
}

}  // namespace kvconformance
