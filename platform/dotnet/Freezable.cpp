/*
 * Runs the four copying operations on one pattern: create an empty object of the same class, call
 * the matching hook on it with this object as source, and freeze the result in the two frozen
 * forms. The source itself is never changed.
 */
#include "platform/dotnet/Freezable.h"

#include "platform/dotnet/Exception.h"

namespace System::Windows {

Freezable::Freezable() = default;
Freezable::~Freezable() = default;

std::shared_ptr<Freezable> Freezable::CreateInstance() const {
    std::shared_ptr<Freezable> instance = CreateInstanceCore();
    // Stops a null from a derived class here, before the callers run a hook on it.
    if (!instance) {
        throw InvalidOperationException("CreateInstanceCore returned no object.");
    }
    return instance;
}

std::shared_ptr<Freezable> Freezable::Clone() const {
    std::shared_ptr<Freezable> clone = CreateInstance();
    clone->CloneCore(*this);
    return clone;
}

std::shared_ptr<Freezable> Freezable::CloneCurrentValue() const {
    std::shared_ptr<Freezable> clone = CreateInstance();
    clone->CloneCurrentValueCore(*this);
    return clone;
}

std::shared_ptr<Freezable> Freezable::GetAsFrozen() const {
    if (m_frozen) {
        // The lock is empty when no shared_ptr owns this object, and a copy is made instead. The
        // cast is needed because a const method yields a pointer to const.
        if (auto self = std::const_pointer_cast<Freezable>(weak_from_this().lock())) {
            return self;
        }
    }
    std::shared_ptr<Freezable> clone = CreateInstance();
    clone->GetAsFrozenCore(*this);
    // Freezing comes last, so the hook fills an object that is still unfrozen.
    clone->Freeze();
    return clone;
}

std::shared_ptr<Freezable> Freezable::GetCurrentValueAsFrozen() const {
    if (m_frozen) {
        if (auto self = std::const_pointer_cast<Freezable>(weak_from_this().lock())) {
            return self;
        }
    }
    std::shared_ptr<Freezable> clone = CreateInstance();
    clone->GetCurrentValueAsFrozenCore(*this);
    clone->Freeze();
    return clone;
}

// The platform's own step: nothing to copy without dependency properties.
void Freezable::CloneCore(const Freezable&) {}
void Freezable::CloneCurrentValueCore(const Freezable&) {}
void Freezable::GetAsFrozenCore(const Freezable&) {}
void Freezable::GetCurrentValueAsFrozenCore(const Freezable&) {}

}  // namespace System::Windows
