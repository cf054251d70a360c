// Which icons this helper made, which window each was given to, and the
// small icon each window had before ours. Plain C++ over any icon and window
// handle type, so the rules are tested without a window system.
#pragma once

#include <map>
#include <utility>
#include <vector>

namespace glyphwick {

template <typename Icon, typename Window>
class IconLedger {
public:
    // `icon`, ours, is about to be given to `window`. Recorded before the
    // window can answer anyone with it.
    void Giving(Icon icon, Window window) { given_[icon] = window; }

    // `window` answered the gift of `icon` with `previous`. Returns the icons
    // of ours that no window draws with any more: only the previous icon,
    // and only when this very window is the one it was given to.
    std::vector<Icon> Answered(Icon icon, Window window, Icon previous)
    {
        std::vector<Icon> done;
        const auto mine = given_.find(previous);
        if (mine == given_.end()) {
            // The window's own icon (or none): what it gets back when we end.
            before_[window] = previous;
            return done;
        }
        if (mine->second == window && previous != icon) {
            given_.erase(mine);
            done.push_back(previous);
        }
        before_.try_emplace(window, Icon{});
        return done;
    }

    // `window` did not answer the gift in time. It may still take the icon
    // later, so the icon stays given to it; the window counts as one we gave
    // an icon to, with none known of its own until it answers a later gift.
    void Unanswered(Window window) { before_.try_emplace(window, Icon{}); }

    // Forgets the windows that are gone and returns their icons.
    template <typename IsAlive>
    std::vector<Icon> Sweep(IsAlive&& alive)
    {
        std::vector<Icon> done;
        for (auto it = given_.begin(); it != given_.end();) {
            if (!alive(it->second)) {
                done.push_back(it->first);
                it = given_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto it = before_.begin(); it != before_.end();) {
            it = alive(it->first) ? std::next(it) : before_.erase(it);
        }
        return done;
    }

    bool Owns(Icon icon) const { return given_.count(icon) != 0; }

    // Every window that was given one of our icons, with the icon it had
    // before the first of ours (or the last of its own since).
    std::vector<std::pair<Window, Icon>> Windows() const
    {
        return std::vector<std::pair<Window, Icon>>(before_.begin(), before_.end());
    }

    // Forgets everything; returns every icon of ours.
    std::vector<Icon> TakeAll()
    {
        std::vector<Icon> all;
        for (const auto& [icon, window] : given_) {
            all.push_back(icon);
        }
        given_.clear();
        before_.clear();
        return all;
    }

    std::size_t Count() const { return given_.size(); }

private:
    std::map<Icon, Window> given_;
    std::map<Window, Icon> before_;
};

}  // namespace glyphwick
