// Events: EventArgs, EventHandler<T> and a subscription list.
//
// .NET removes a handler by comparing delegates; std::function cannot be compared, so
// adding a handler returns a token and removal takes the token. An empty handler is
// not added (token 0), as adding a null delegate does nothing. The sender is an
// untyped pointer: there is no common root object.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/dotnet/KestravaApi.h"

namespace System {

class KESTRAVA_API EventArgs {
public:
    virtual ~EventArgs() = default;
};

template <class TEventArgs = EventArgs>
using EventHandler = std::function<void(void* sender, const TEventArgs& e)>;

using EventToken = uint64_t;

template <class TEventArgs = EventArgs>
class EventList {
public:
    using Handler = EventHandler<TEventArgs>;

    EventToken Add(Handler handler) {
        if (!handler) {
            return 0;
        }
        const EventToken token = ++m_lastToken;
        m_handlers.emplace_back(token, std::move(handler));
        return token;
    }

    // False when the token names no subscription (already removed, or 0).
    bool Remove(EventToken token) {
        for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it) {
            if (it->first == token) {
                m_handlers.erase(it);
                return true;
            }
        }
        return false;
    }

    size_t Count() const noexcept { return m_handlers.size(); }
    bool Empty() const noexcept { return m_handlers.empty(); }

    // Calls a snapshot of the handlers in subscription order, so a handler may
    // subscribe or unsubscribe while it runs.
    void Raise(void* sender, const TEventArgs& e) const {
        const auto snapshot = m_handlers;
        for (const auto& entry : snapshot) {
            entry.second(sender, e);
        }
    }

private:
    std::vector<std::pair<EventToken, Handler>> m_handlers;
    EventToken m_lastToken = 0;
};

}  // namespace System
