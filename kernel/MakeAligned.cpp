#include "kernel/MakeAligned.h"

#include <cxxabi.h>

#include <map>
#include <mutex>
#include <string>

namespace KVWICKERNEL_UTILITY {

const char* DemangledTypeName(const std::type_info& type) noexcept {
    // Each name is demangled once and kept: what() must not fail, and it is called
    // when memory is short.
    static std::mutex mutex;
    static std::map<const std::type_info*, std::string>* names = new std::map<const std::type_info*, std::string>();
    const char* mangled = type.name();
    try {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = names->find(&type);
        if (found != names->end()) {
            return found->second.c_str();
        }
        int status = 0;
        char* text = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        if (status != 0 || text == nullptr) {
            std::free(text);
            return mangled;
        }
        auto inserted = names->emplace(&type, text);
        std::free(text);
        return inserted.first->second.c_str();
    } catch (...) {
        return mangled;
    }
}

}  // namespace KVWICKERNEL_UTILITY
