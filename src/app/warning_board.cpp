#include "app/warning_board.hpp"

#include <algorithm>

namespace capture::app {
namespace {

bool lasting(Event::Kind kind) {
    switch (kind) {
        case Event::Kind::DeviceError:
        case Event::Kind::Silence:
        case Event::Kind::NoDelivery:
        case Event::Kind::WriteFailed:
            return true;
        default:
            return false;
    }
}

}  // namespace

void WarningBoard::note(const Event& event, Clock::time_point now) {
    auto remove = [this, &event](Event::Kind kind) {
        std::erase_if(entries_,
                      [&](const Entry& e) { return e.track == event.track && e.kind == kind; });
    };
    switch (event.kind) {
        case Event::Kind::Recovered:
            remove(event.ended);
            return;
        case Event::Kind::DeviceChange:
            // The track records again: its device error is over.
            remove(Event::Kind::DeviceError);
            return;
        default:
            remove(event.kind);
            entries_.push_back({event.track, event.kind, event.text, now, lasting(event.kind)});
    }
}

std::string WarningBoard::shown(Clock::time_point now) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->lasting || now - it->at < kMomentWarningShown) return it->text;
    }
    return {};
}

}  // namespace capture::app
