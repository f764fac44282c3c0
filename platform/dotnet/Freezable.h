// System::Windows::Freezable without dependency properties: the cloning protocol and
// a frozen flag. Freezables are reference types held by std::shared_ptr.
//
// Each public form makes a new object with CreateInstanceCore, lets the new object
// copy the source with the matching hook (the platform's own step copies nothing:
// there are no properties), and the frozen forms then freeze the copy. Freezing is
// recorded, not enforced. GetAsFrozen and GetCurrentValueAsFrozen of a frozen object
// held by a shared_ptr return that object, as WPF does.
#pragma once

#include <memory>

#include "platform/dotnet/KestravaApi.h"

namespace System::Windows {

class KESTRAVA_API Freezable : public std::enable_shared_from_this<Freezable> {
public:
    virtual ~Freezable();

    std::shared_ptr<Freezable> Clone() const;
    std::shared_ptr<Freezable> CloneCurrentValue() const;
    std::shared_ptr<Freezable> GetAsFrozen() const;
    std::shared_ptr<Freezable> GetCurrentValueAsFrozen() const;

    bool IsFrozen() const noexcept { return m_frozen; }
    bool CanFreeze() const noexcept { return true; }
    void Freeze() noexcept { m_frozen = true; }

protected:
    Freezable();
    Freezable(const Freezable&) = delete;
    Freezable& operator=(const Freezable&) = delete;

    // A new object of the caller's class, unfrozen and empty.
    virtual std::shared_ptr<Freezable> CreateInstanceCore() const = 0;
    // Called on the new object with the object being copied.
    virtual void CloneCore(const Freezable& source);
    virtual void CloneCurrentValueCore(const Freezable& source);
    virtual void GetAsFrozenCore(const Freezable& source);
    virtual void GetCurrentValueAsFrozenCore(const Freezable& source);

private:
    std::shared_ptr<Freezable> CreateInstance() const;

    bool m_frozen = false;
};

}  // namespace System::Windows
