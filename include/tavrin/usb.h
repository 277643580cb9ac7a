#pragma once

// Everything a program needs to drive the arm: one include for the whole public interface.
#include "tavrin/usb/arm.h"
#include "tavrin/usb/arm_status.h"
#include "tavrin/usb/control_loop.h"
#include "tavrin/usb/device_holder.h"
#include "tavrin/usb/gripper_status.h"
#include "tavrin/usb/link_stats.h"
#include "tavrin/usb/list_ports.h"
#include "tavrin/usb/motor_control_mode.h"
#include "tavrin/usb/motor_feedback.h"
#include "tavrin/usb/recording_stats.h"
#include "tavrin/usb/refusal_status.h"
#include "tavrin/usb/request_result.h"
#include "tavrin/usb/session_error.h"
#include "tavrin/usb/status_sample.h"
