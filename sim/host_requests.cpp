/*
 * Sorts each frame from the host: one may be dropped, acknowledge a request of the controller's
 * own, be answered as a request or go to the arm model as a command. An answer is remembered, then
 * queued as an Ack and, where the catalogue allows, a response; sendDueAnswers passes both on once
 * they are due. Due times count from now_, so the loop must refresh it before reading frames.
 */
#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/catalogue.h"
#include "sim/sim_controller.h"

namespace tavrin::sim {
namespace {

namespace command = usb::command;

}  // namespace

void SimController::onMessage(uint16_t command_id, const uint8_t* payload, size_t len) {
  // A dropped frame must end here, before the counts and the observer, so that it looks as if it
  // had never arrived.
  if (inbound_.dropFrame()) {
    SimCounters::add(counters_.frames_dropped_in);
    return;
  }
  counters_.countReceived(command_id);
  if (observer_) observer_(command_id, payload, len, read_at_);
  const uint32_t request_id = usb::requestIdOf(command_id, payload, len);
  if (command_id == command::Ack) {
    controller_requests_.acknowledged(request_id);
  } else if (usb::isRequest(usb::messageKind(command_id)) && request_id != 0) {
    // Id 0 is kept out of here because the empty slots of answers_ carry it. Such a frame goes to
    // applyCommand, which sends no answer.
    answerRequest(command_id, request_id, payload);
  } else {
    applyCommand(command_id, payload);
  }
}

void SimController::applyCommand(uint16_t command_id, const uint8_t* payload) {
  bool taken = true;
  switch (command_id) {
    case command::MitCommand:
      taken = model_.apply(decodeMitCommand(payload));
      break;
    case command::PosvelCommand:
      taken = model_.apply(decodePosvelCommand(payload));
      break;
    case command::VelocityCommand:
      taken = model_.apply(decodeVelocityCommand(payload));
      break;
    case command::HybridCommand:
      taken = model_.apply(decodeHybridCommand(payload));
      break;
    case command::GripperCommand:
      taken = model_.apply(decodeGripperCommand(payload));
      break;
    case command::EmergencyStop:
      model_.emergencyStop();
      break;
    default:  // telemetry ids and responses mean nothing coming from the host
      break;
  }
  // Commands get no answer, so a refusal by the model shows only in this counter. Ids that fall to
  // the default leave taken true and are not counted.
  if (!taken) SimCounters::add(counters_.commands_ignored);
}

void SimController::answerRequest(uint16_t command_id, uint32_t request_id,
                                  const uint8_t* payload) {
  if (options_.silent) {
    SimCounters::add(counters_.requests_unanswered);
    return;
  }
  // The lookup must come before carryOut. A repeat gets its first status again, even if the model
  // has changed since, but with a new delay counted from now.
  if (const RecentAnswers::Answer* earlier = answers_.find(command_id, request_id)) {
    SimCounters::add(counters_.requests_repeated);
    queueAnswer(*earlier);
    return;
  }
  const RecentAnswers::Answer answer = carryOut(command_id, request_id, payload);
  answers_.remember(answer);
  SimCounters::add(counters_.requests_answered);
  // Every five-byte response has its status at offset 4; the feedback response has none.
  if (answer.len == 5 && answer.payload[4] != 0) SimCounters::add(counters_.requests_refused);
  queueAnswer(answer);
}

RecentAnswers::Answer SimController::carryOut(uint16_t command_id, uint32_t request_id,
                                              const uint8_t* payload) {
  RecentAnswers::Answer answer;
  answer.request_command = command_id;
  answer.request_id = request_id;
  answer.response_command = usb::responseIdOf(command_id);
  usb::storeLe32(answer.payload.data(), request_id);
  answer.len = 5;

  AnswerStatus status = AnswerStatus::Ok;
  switch (command_id) {
    case command::UsbSessionStart:
      status = model_.startSession();
      break;
    case command::UsbSessionStop:
      status = model_.stopSession();
      break;
    case command::HomeAll:
      status = model_.homeAll();
      break;
    case command::ClearFaults:
      status = model_.clearFaults();
      break;
    case command::SetZero:
      status = model_.setZero(payload[4]);
      break;
    case command::SetMotorControlMode:
      status = model_.setControlMode(payload[4], payload[5]);
      break;
    case command::GetMotorFeedback: {
      const usb::MotorFeedbackArray feedback = model_.motorFeedback();
      // The feedback starts at offset 4, where the other responses have their status, so this case
      // returns before the status write below could overwrite its first byte.
      std::memcpy(answer.payload.data() + 4, &feedback, sizeof feedback);
      answer.len = 4 + sizeof feedback;
      return answer;
    }
    default:
      status = AnswerStatus::Unsupported;
      break;
  }
  answer.payload[4] = static_cast<uint8_t>(status);
  return answer;
}

void SimController::queueAnswer(const RecentAnswers::Answer& answer) {
  // Both frames share one due time, and the Ack goes in first so that it leaves first. With the
  // same delay for every answer and a clock that never runs back, delayed_ stays sorted by due
  // time, which is why looking at its front is enough.
  const std::chrono::nanoseconds due = now_ + std::chrono::microseconds(options_.delay_us);
  DelayedFrame ack{due, command::Ack, {}, 7};
  usb::storeLe32(ack.payload.data(), answer.request_id);
  usb::storeLe16(ack.payload.data() + 4, answer.request_command);
  ack.payload[6] = 0;
  delayed_.push_back(ack);
  // A response the catalogue does not know at this size would never be encoded: Ack only.
  if (usb::catalogueSize(answer.response_command) == answer.len) {
    delayed_.push_back({due, answer.response_command, answer.payload, answer.len});
  }
}

void SimController::sendDueAnswers() {
  while (!delayed_.empty() && delayed_.front().due <= now_) {
    const DelayedFrame& frame = delayed_.front();
    send(frame.command_id, frame.payload.data(), frame.len);
    // The frame goes whether or not send succeeded; a host that misses it can resend the request
    // and get the remembered answer. Popping comes last because frame refers into the queue.
    delayed_.pop_front();
  }
}

}  // namespace tavrin::sim
