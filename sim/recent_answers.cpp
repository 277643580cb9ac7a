#include "sim/recent_answers.h"

namespace tavrin::sim {

const RecentAnswers::Answer* RecentAnswers::find(uint16_t request_command,
                                                 uint32_t request_id) const {
  for (const Answer& answer : answers_) {
    // Request id 0 never comes from a host, so the empty slots match nothing.
    if (answer.request_id == request_id && answer.request_command == request_command &&
        answer.len > 0) {
      return &answer;
    }
  }
  return nullptr;
}

void RecentAnswers::remember(const Answer& answer) {
  answers_[next_] = answer;
  next_ = (next_ + 1) % kSize;
}

}  // namespace tavrin::sim
