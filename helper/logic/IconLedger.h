// Which icons this helper made and where each one is: waiting to be sent to
// a window, sent and not yet answered, or given (the window may draw with
// it); and the small icon each window had before ours. Plain C++ over any
// icon and window handle type, so the rules are tested without a window
// system.
//
// Each window has at most one icon on its way at a time. Icons for a window
// that answers wait their turn in order, so none is lost while it keeps up;
// each window has a share of waiting icons of its own, and when a slow
// window's share is full its oldest waiting icon makes room for the newest,
// so no window's backlog holds up another's icons. A window that has not
// answered for `hungMs` may hang for long: of the icons waiting for it only
// the newest is kept, the older ones never reach it and are destroyed. A
// sent icon is never destroyed before the window has answered (it may still
// take it) unless the window is gone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace glyphwick {

template <typename Icon, typename Window>
class IconLedger {
public:
    struct Gift {
        Window window;
        Icon icon;
        bool ours;  // made by the helper, so destroyed by it some day
    };

    explicit IconLedger(std::uint64_t hungMs = 3000, std::size_t windowShare = 8)
        : hungMs_(hungMs), windowShare_(windowShare < 1 ? 1 : windowShare)
    {
    }

    // `icon` is to go to `window`. Returns the icons of ours that will never
    // reach a window: the older ones waiting for a window that does not
    // answer, or the oldest one beyond the window's share. `arrival` orders
    // the icons of a window as their messages arrived: one that arrived
    // before an icon already offered for the window never goes (a window
    // never gets an older icon after a newer one), and is returned at once.
    std::vector<Icon> Offer(Window window, Icon icon, bool ours, std::uint64_t now,
                            std::optional<std::uint64_t> arrival = std::nullopt)
    {
        State& state = windows_[window];
        if (arrival) {
            if (state.newestArrival && *arrival < *state.newestArrival) {
                return ours ? std::vector<Icon>{icon} : std::vector<Icon>{};
            }
            state.newestArrival = arrival;
        }
        state.waiting.push_back(Gift{window, icon, ours});
        ++waiting_;
        std::vector<Icon> done;
        if (state.waiting.size() > windowShare_) {
            DropWaiting(state, state.waiting.size() - windowShare_, done);
        }
        KeepNewestForHung(window, now, done);
        return done;
    }

    // The helper is ending: each window will get its own icon back right
    // after, so of the icons waiting for it only the newest still goes.
    // Returns the others of ours.
    std::vector<Icon> KeepOnlyNewestWaiting()
    {
        std::vector<Icon> done;
        for (auto& [window, state] : windows_) {
            if (state.waiting.size() > 1) {
                DropWaiting(state, state.waiting.size() - 1, done);
            }
        }
        return done;
    }

    // Nothing waits for, and nothing is on its way to, a window that
    // answers; windows that have not answered for `hungMs` are not waited for.
    bool SettledExceptHung(std::uint64_t now) const
    {
        for (const auto& [window, state] : windows_) {
            const bool hung = state.sent && now - state.sent->since >= hungMs_;
            if (!hung && (state.sent || !state.waiting.empty())) {
                return false;
            }
        }
        return true;
    }

    // The icons to send now, one per window that has none on its way; each
    // counts as sent from `now`.
    std::vector<Gift> TakeSendable(std::uint64_t now)
    {
        std::vector<Gift> out;
        for (auto& [window, state] : windows_) {
            if (state.sent || state.waiting.empty()) {
                continue;
            }
            const Gift gift = state.waiting.front();
            state.waiting.pop_front();
            --waiting_;
            state.sent = Sent{gift.icon, gift.ours, now, false};
            if (gift.ours) {
                given_[gift.icon] = window;
            }
            out.push_back(gift);
        }
        return out;
    }

    // The gift of `icon` could not be sent (the window is gone): ours is
    // destroyed, and the window's next icon may go.
    std::vector<Icon> NotSent(Window window, Icon icon)
    {
        std::vector<Icon> done;
        const auto it = windows_.find(window);
        if (it == windows_.end() || !it->second.sent || it->second.sent->icon != icon) {
            return done;
        }
        if (it->second.sent->ours) {
            given_.erase(icon);
            done.push_back(icon);
        }
        it->second.sent.reset();
        return done;
    }

    // `window` answered the gift of `icon` with `previous`. Returns the icons
    // of ours that no window draws with any more: only the previous icon,
    // and only when this very window is the one it was given to. An answer
    // for a gift no longer on its way (its window was swept) changes nothing.
    std::vector<Icon> Answered(Window window, Icon icon, Icon previous)
    {
        std::vector<Icon> done;
        const auto it = windows_.find(window);
        if (it == windows_.end() || !it->second.sent || it->second.sent->icon != icon) {
            return done;
        }
        State& state = it->second;
        state.sent.reset();
        const auto mine = given_.find(previous);
        // A shared icon (the system's, never ours to destroy) that this
        // window showed for our last gift is a gift too, not its own.
        const bool sharedGift = state.shows && *state.shows == previous;
        if (mine == given_.end() && !sharedGift) {
            // The window's own icon (or none): what it gets back when we end.
            state.before = previous;
        } else if (mine != given_.end() && mine->second == window && previous != icon) {
            given_.erase(mine);
            done.push_back(previous);
        }
        state.shows = icon;
        state.gaveOne = true;
        return done;
    }

    // Windows whose sent icon has waited `hungMs` for an answer since the
    // last look: each is reported once (to log it), and the icons waiting
    // for them are cut down to the newest; returns those destroyed.
    std::vector<Icon> LookForHung(std::uint64_t now, std::vector<Window>& newlyHung)
    {
        std::vector<Icon> done;
        for (auto& [window, state] : windows_) {
            if (state.sent && !state.sent->reported && now - state.sent->since >= hungMs_) {
                state.sent->reported = true;
                newlyHung.push_back(window);
            }
            KeepNewestForHung(window, now, done);
        }
        return done;
    }

    // When the next window would count as hung, if any sent icon waits.
    std::optional<std::uint64_t> NextHungAt() const
    {
        std::optional<std::uint64_t> next;
        for (const auto& [window, state] : windows_) {
            if (state.sent && !state.sent->reported) {
                const std::uint64_t at = state.sent->since + hungMs_;
                if (!next || at < *next) {
                    next = at;
                }
            }
        }
        return next;
    }

    // Forgets the windows that are gone and returns their icons.
    template <typename IsAlive>
    std::vector<Icon> Sweep(IsAlive&& alive)
    {
        std::vector<Icon> done;
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (alive(it->first)) {
                ++it;
                continue;
            }
            DropWaiting(it->second, it->second.waiting.size(), done);
            it = windows_.erase(it);
        }
        for (auto it = given_.begin(); it != given_.end();) {
            if (!alive(it->second)) {
                done.push_back(it->first);
                it = given_.erase(it);
            } else {
                ++it;
            }
        }
        return done;
    }

    bool Owns(Icon icon) const { return given_.count(icon) != 0; }

    // Whether `shown`, the small icon `window` shows, is one we gave: one of
    // ours, or the shared icon of our last gift it answered.
    bool GaveShown(Window window, Icon shown) const
    {
        if (Owns(shown)) {
            return true;
        }
        const auto it = windows_.find(window);
        return it != windows_.end() && it->second.shows && *it->second.shows == shown;
    }

    // Every window that was sent one of our gifts, in the order to ask them
    // for it back: windows that answer first, oldest unanswered gift last,
    // so a window that hangs never stands before one that answers.
    std::vector<Window> GiveBackOrder(std::uint64_t now) const
    {
        std::vector<std::pair<std::uint64_t, Window>> order;
        for (const auto& [window, state] : windows_) {
            if (!state.gaveOne && !state.sent) {
                continue;
            }
            const std::uint64_t silentMs = state.sent ? now - state.sent->since : 0;
            order.emplace_back(silentMs, window);
        }
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Window> out;
        for (const auto& entry : order) {
            out.push_back(entry.second);
        }
        return out;
    }

    // The small icon `window` had before the first of our gifts (or the last
    // of its own since), once it has answered one; none before that, since
    // then nothing is known of it.
    std::optional<Icon> Before(Window window) const
    {
        const auto it = windows_.find(window);
        if (it == windows_.end() || !it->second.gaveOne) {
            return std::nullopt;
        }
        return it->second.before;
    }

    // Forgets everything; returns every icon of ours, sent or waiting.
    std::vector<Icon> TakeAll()
    {
        std::vector<Icon> all;
        for (auto& [window, state] : windows_) {
            DropWaiting(state, state.waiting.size(), all);
        }
        for (const auto& [icon, window] : given_) {
            all.push_back(icon);
        }
        given_.clear();
        windows_.clear();
        waiting_ = 0;
        return all;
    }

    // Icons of ours sent to windows that may draw with them.
    std::size_t Count() const { return given_.size(); }
    // Icons waiting to be sent, of all windows.
    std::size_t Waiting() const { return waiting_; }
    // Icons waiting to be sent to `window`.
    std::size_t WaitingFor(Window window) const
    {
        const auto it = windows_.find(window);
        return it == windows_.end() ? 0 : it->second.waiting.size();
    }
    // Nothing waits and nothing is on its way.
    bool Settled() const
    {
        if (waiting_ != 0) {
            return false;
        }
        for (const auto& [window, state] : windows_) {
            if (state.sent) {
                return false;
            }
        }
        return true;
    }

private:
    struct Sent {
        Icon icon;
        bool ours;
        std::uint64_t since;
        bool reported;
    };
    struct State {
        std::deque<Gift> waiting;
        std::optional<Sent> sent;
        Icon before{};
        bool gaveOne = false;  // answered a gift of ours at least once
        std::optional<Icon> shows;  // our last gift it answered, so shows unless the browser changed it
        std::optional<std::uint64_t> newestArrival;
    };

    void DropWaiting(State& state, std::size_t count, std::vector<Icon>& done)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (state.waiting.front().ours) {
                done.push_back(state.waiting.front().icon);
            }
            state.waiting.pop_front();
            --waiting_;
        }
    }

    void KeepNewestForHung(Window window, std::uint64_t now, std::vector<Icon>& done)
    {
        State& state = windows_[window];
        if (state.sent && now - state.sent->since >= hungMs_ && state.waiting.size() > 1) {
            DropWaiting(state, state.waiting.size() - 1, done);
        }
    }

    std::uint64_t hungMs_;
    std::size_t windowShare_;
    std::map<Window, State> windows_;
    std::map<Icon, Window> given_;
    std::size_t waiting_ = 0;
};

// What a window gets back at the end when our icon is still its small one:
// the small icon it had before ours, or, when it had none of its own (a
// tabbed browser window), its class's small icon, else its class's large
// one. A null small icon would bring back its title bar's icon but leave
// its taskbar button without one.
template <typename Icon>
Icon IconToGiveBack(Icon before, Icon classSmall, Icon classLarge)
{
    if (before) {
        return before;
    }
    return classSmall ? classSmall : classLarge;
}

}  // namespace glyphwick
